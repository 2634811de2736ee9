// SPDX-License-Identifier: MIT
// watchdog.h - the clocks and signals that end corvane-rds from outside the
// main thread, which may be blocked in the driver's read.
#ifndef CORVANE_RDS_WATCHDOG_H
#define CORVANE_RDS_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "output.h"

namespace corvane_rds {

// Ends the program unless disarmed in time. The driver's read has no time
// limit, so this is the only way out when the receiver sends nothing.
// Never destroyed: its thread may still wait when the process exits.
class Watchdog {
public:
	explicit Watchdog(Output &output) : output_(output) {}
	Watchdog(const Watchdog &) = delete;
	Watchdog &operator=(const Watchdog &) = delete;

	void arm(double seconds, const char *why, int code);
	void disarm();

private:
	using Clock = std::chrono::steady_clock;
	void run();

	Output &output_;
	std::mutex mutex_;
	std::condition_variable wake_;
	std::optional<Clock::time_point> deadline_;
	const char *why_ = nullptr;
	int code_ = 0;
	bool started_ = false;
};

// Ctrl-C and kill end the program like the time limit, final words included.
// Call before any thread exists so that every thread inherits the mask.
void catch_stop_signals(Output &output);

}  // namespace corvane_rds

#endif
