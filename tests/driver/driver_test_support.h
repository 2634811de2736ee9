// Shared helpers for the driver tests: a fresh simulated receiver per test,
// captured standard output, and the transcript of transfers.
#ifndef CORVANE_DRIVER_TEST_SUPPORT_H
#define CORVANE_DRIVER_TEST_SUPPORT_H

#include "corvane.h"
#include "corvane_internal.h"
#include "corvane_sim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corvane_test {

using Bytes = std::vector<uint8_t>;

inline void configure(const std::string &text)
{
	char err[256] = "";
	ASSERT_EQ(corvane_sim_configure(text.c_str(), "test", err, sizeof err), 0) << err;
}

inline std::vector<corvane_sim_transfer> transfers(corvane_sim_kind kind)
{
	std::vector<corvane_sim_transfer> out;
	for (size_t i = 0; i < corvane_sim_transcript_size(); i++) {
		corvane_sim_transfer t;
		if (corvane_sim_transcript_get(i, &t) == 0 && t.kind == kind)
			out.push_back(t);
	}
	return out;
}

inline Bytes sent(const corvane_sim_transfer &t)
{
	return Bytes(t.sent, t.sent + t.length);
}

// A 17-byte register report: ID, value high, value low, zeros.
inline Bytes register_report(int reg, uint16_t value)
{
	Bytes b(17, 0);
	b[0] = static_cast<uint8_t>(reg + 1);
	b[1] = static_cast<uint8_t>(value >> 8);
	b[2] = static_cast<uint8_t>(value & 0xFF);
	return b;
}

// Values written to one register, in order.
inline std::vector<uint16_t> writes_of(int reg)
{
	std::vector<uint16_t> out;
	for (const auto &t : transfers(CORVANE_SIM_SET))
		if (t.sent[0] == reg + 1)
			out.push_back(static_cast<uint16_t>((t.sent[1] << 8) | t.sent[2]));
	return out;
}

// Feature-report reads of one register.
inline size_t reads_of(int reg)
{
	size_t n = 0;
	for (const auto &t : transfers(CORVANE_SIM_GET))
		if (t.sent[0] == reg + 1)
			n++;
	return n;
}

class SimulatedReceiver : public ::testing::Test {
protected:
	void SetUp() override
	{
		corvane_sim_reset();
		configure("pace fast\n");
	}

	void TearDown() override
	{
		if (capturing_)
			stop_capture();
		corvane_close(dev_);
	}

	void start_capture()
	{
		fflush(stdout);
		::testing::internal::CaptureStdout();
		capturing_ = true;
	}

	std::string stop_capture()
	{
		fflush(stdout);
		capturing_ = false;
		return ::testing::internal::GetCapturedStdout();
	}

	// Opens the first receiver and powers it up as the host binding does.
	void open_and_start(uint8_t space = 1, uint8_t band = 0, uint8_t de = 1)
	{
		ASSERT_EQ(corvane_open(&dev_, 0), 0);
		ASSERT_EQ(corvane_start(dev_, space, band, de), 0);
		corvane_sim_transcript_clear();
	}

	corvane_device *dev_ = nullptr;
	bool capturing_ = false;
};

} // namespace corvane_test

#endif
