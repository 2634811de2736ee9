// SPDX-License-Identifier: MIT
// receiver.h - corvane-rds's receiver: open and start it, poll it with
// retries, tune and seek. Each failure comes back as false with its message,
// for the mode to say.
#ifndef CORVANE_RDS_RECEIVER_H
#define CORVANE_RDS_RECEIVER_H

#include <cstdint>
#include <optional>
#include <string>

#include "corvane.h"
#include "chip_tables.h"
#include "corvane_values.h"
#include "receiver_session.h"
#include "options.h"
#include "output.h"
#include "watchdog.h"

namespace corvane_rds {

struct SeekEnd {
	corvane_reading reading;
	bool found;  // false: the seek failed or met the band edge
};

class RdsReceiver {
public:
	// `phase_limit` bounds a seek and each listening.
	RdsReceiver(Output &output, Watchdog &phase_limit) : output_(output), phase_limit_(phase_limit) {}
	RdsReceiver(const RdsReceiver &) = delete;
	RdsReceiver &operator=(const RdsReceiver &) = delete;
	// The device stays open until the process ends: a watcher may end the
	// program while the main thread reads from it.

	bool open(const Options &o, std::string &error);

	// One poll; failed reads are retried. `result` is 0, REPEAT or
	// NOT_READY; false once the receiver counts as failed.
	bool poll(corvane_reading &reading, int32_t &result, std::string &error);

	bool tune(const Options &o, int32_t kHz, std::string &error);
	void announce_tuned(const Options &o, int32_t kHz, const char *by);
	// False if the seek could not start or a poll failed.
	bool seek(bool up, bool wrap, SeekEnd &end, std::string &error);
	// Tunes to --freq and then seeks by --seek, where given, each
	// announced (and a seek that found no station said); `end` is the
	// seek's, when there was one.
	bool go_where_asked(const Options &o, std::optional<SeekEnd> &end, std::string &error);

	unsigned seek_threshold() const;
	// The chip's identification as corvane_start read it.
	corvane::ChipIdentity chip() const;

	corvane_device *device() const { return opened_.device; }
	Output &output() const { return output_; }
	Watchdog &phase_limit() const { return phase_limit_; }

private:
	Output &output_;
	Watchdog &phase_limit_;
	corvane_tools::OpenReceiver opened_;
	corvane_tools::ReadRetries retries_{""};
};

}  // namespace corvane_rds

#endif
