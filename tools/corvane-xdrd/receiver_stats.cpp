// SPDX-License-Identifier: MIT
// receiver_stats.cpp - counting what each poll brought.
#include "receiver_stats.h"

#include <chrono>

namespace corvane_xdrd {
namespace {

constexpr int kBlockA = 0;
// As for the texts: a PI corrected in more bits may be a wrong one, and
// would set off a "PI changed" alert.
constexpr int kMaxPiError = 1;

double unix_time_s()
{
	return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void ReceiverStats::report(int32_t result, const corvane_reading &reading)
{
	const double now = result == 0 ? unix_time_s() : 0;
	std::lock_guard<std::mutex> lock(mutex_);
	++now_.reports;
	now_.frequency_kHz = reading.frequency;
	now_.rssi_dBuV = reading.rssi;
	now_.stereo = reading.stereo != 0;
	now_.rds_synchronized = reading.rds_synchronized != 0;
	if (result != 0)
		return;
	++now_.groups;
	now_.last_group_time_s = now;
	for (int block = 0; block < kBlocks; ++block) {
		const int level = reading.err[block];
		++now_.blocks[block][level < 0 ? 0 : level >= kErrorLevels ? kErrorLevels - 1 : level];
	}
	if (reading.err[kBlockA] <= kMaxPiError)
		now_.pi = reading.block[kBlockA];
	if (text_.add(reading))
		now_.radiotext_changed_time_s = now;
	now_.station_ps = text_.station_ps();
	now_.ps_dynamic = text_.ps_dynamic();
}

void ReceiverStats::read_failed()
{
	std::lock_guard<std::mutex> lock(mutex_);
	++now_.read_errors;
}

void ReceiverStats::tuned(int32_t kHz)
{
	std::lock_guard<std::mutex> lock(mutex_);
	++now_.tunes;
	now_.frequency_kHz = kHz;
	now_.pi.reset();
	text_.clear();
	now_.station_ps.clear();
	now_.ps_dynamic = false;
}

ReceiverSnapshot ReceiverStats::snapshot() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return now_;
}

}  // namespace corvane_xdrd
