// SPDX-License-Identifier: MIT
// The one receiver fixture of the native tests: a freshly reset simulated
// stick at fast pace for every test, reached through the driver (dev_) or,
// in the simulator's own tests, through hidapi's functions (stick_), with
// standard output captured on request. Whatever the test left open is closed
// after it.
#ifndef CORVANE_TEST_FIXTURE_H
#define CORVANE_TEST_FIXTURE_H

#include "corvane_test_receiver.h"
#include "corvane_test_stdout.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane_test {

// Registers 10 to 15 of one input report, and what hid_read returned.
struct Report {
	int length = 0;
	std::array<uint16_t, 6> regs{};
	uint16_t status() const { return regs[0]; }
	uint16_t readchan() const { return regs[1]; }
	std::array<uint16_t, 4> blocks() const { return {regs[2], regs[3], regs[4], regs[5]}; }
};

class SimulatedReceiver : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Adds `text` to the configuration; the test stops on an error.
	static void configure(const std::string &text);

	// Standard output from here to stop_capture, which gives it.
	void start_capture();
	std::string stop_capture();

	// Through the driver: opens the first receiver into dev_ and powers it
	// up as the host binding does, then clears the transcript.
	void open_and_start(uint8_t space = 1, uint8_t band = 0, uint8_t de = 1);

	// Through hidapi: opens the stick into stick_ and powers it up as the
	// driver does (band and space as SYSCONFIG2 codes).
	void power_up(int band = 0, int space = 1);
	// One register written or read with a feature report of stick_.
	int set(int reg, uint16_t value);
	uint16_t get(int reg);
	// One input report of stick_.
	Report read(int timeout_ms = -1);
	// Tunes stick_ to `channel`, waits for STC by status reads, ends the tune.
	void tune(int channel);

	corvane_device *dev_ = nullptr;
	hid_device *stick_ = nullptr;

private:
	std::optional<StdoutCapture> capture_;
};

}  // namespace corvane_test

#endif
