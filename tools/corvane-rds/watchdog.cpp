// SPDX-License-Identifier: MIT
// watchdog.cpp - the time limits' thread; the stop signals are caught by the
// system's file (system_linux.cpp, system_windows.cpp).
#include "watchdog.h"

#include <thread>

namespace corvane_rds {

// Sets a new deadline in place of an earlier one. why is kept as a pointer, so its text must
// outlive the wait.
void Watchdog::arm(double seconds, const char *why, int code)
{
	std::lock_guard<std::mutex> lock(mutex_);
	deadline_ = Clock::now() +
		    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
	why_ = why;
	code_ = code;
	if (!started_) {
		started_ = true;
		std::thread([this] { run(); }).detach();
	}
	wake_.notify_one();
}

void Watchdog::disarm()
{
	std::lock_guard<std::mutex> lock(mutex_);
	deadline_.reset();
	wake_.notify_one();
}

void Watchdog::run()
{
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;) {
		// Both waits release the mutex, so arm or disarm may change the deadline meanwhile. It is
		// tested again after a timeout, and one that was moved or cleared does not fire.
		if (!deadline_) {
			wake_.wait(lock);
		} else if (wake_.wait_until(lock, *deadline_) == std::cv_status::timeout && deadline_ &&
			   Clock::now() >= *deadline_) {
			const char *why = why_;
			const int code = code_;
			lock.unlock();
			output_.finish_from_watcher(why, code);
		}
	}
}

}  // namespace corvane_rds
