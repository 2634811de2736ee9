// SPDX-License-Identifier: MIT
// receiver.h - corvane-rds's receiver: open and start it, poll it with
// retries, tune and seek. Each failure is said here and returned.
#ifndef CORVANE_RDS_RECEIVER_H
#define CORVANE_RDS_RECEIVER_H

#include <cstdint>
#include <optional>
#include <string>

#include "corvane.h"
#include "corvane_values.h"
#include "options.h"
#include "output.h"
#include "watchdog.h"

namespace corvane_rds {

struct SeekEnd {
	corvane_reading reading;
	bool found;  // false: the seek failed or met the band edge
};

class Receiver {
public:
	// `phase_limit` bounds a seek and each listening.
	Receiver(Output &output, Watchdog &phase_limit) : output_(output), phase_limit_(phase_limit) {}
	Receiver(const Receiver &) = delete;
	Receiver &operator=(const Receiver &) = delete;
	// The device stays open until the process ends: a watcher may end the
	// program while the main thread reads from it.

	bool open(const Options &o);

	// One poll; failed reads are retried. Returns 0, REPEAT or NOT_READY, or
	// nothing once the receiver counts as failed.
	std::optional<int32_t> poll(corvane_reading &reading);

	bool tune(const Options &o, int32_t kHz);
	void announce_tuned(const Options &o, int32_t kHz, const char *by);
	// Nothing if the seek could not start or a poll failed.
	std::optional<SeekEnd> seek(bool up, bool wrap);

	unsigned seek_threshold() const;
	// The chip's type as corvane_start read it, or null.
	const corvane_common::DeviceType *chip_type() const;

	corvane_device *device() const { return device_; }
	Output &output() const { return output_; }
	Watchdog &phase_limit() const { return phase_limit_; }

private:
	Output &output_;
	Watchdog &phase_limit_;
	corvane_device *device_ = nullptr;
	std::string path_;  // hidapi's, to tell a receiver gone from one that fails
};

}  // namespace corvane_rds

#endif
