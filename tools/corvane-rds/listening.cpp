// SPDX-License-Identifier: MIT
// listening.cpp - a channel's reports gathered for some seconds.
#include "listening.h"

#include <chrono>
#include <cstdio>

namespace corvane_rds {
namespace {

using Clock = std::chrono::steady_clock;

// Listening ends by the clock after a report; this much longer without any
// report means the receiver went silent.
constexpr double kSilenceGrace_s = 2;

}  // namespace

void Heard::add(int32_t result, const corvane_reading &reading)
{
	++reports;
	rssi_sum += reading.rssi;
	synchronized += reading.rds_synchronized;
	stereo += reading.stereo;
	// A repeat or an empty report still counts for signal, stereo and sync above, but only a new
	// group goes on to the group counts and the text.
	if (result != 0)
		return;
	++groups;
	bool clean = true;
	for (const int16_t level : reading.err)
		clean = clean && level == 0;
	clean_groups += clean;
	// Groups with block errors are handed on too; the text was given max_error when it was built.
	text.add(reading);
}

std::string Heard::pi_text() const
{
	const auto pi = text.pi();
	// Stays empty until the text has a PI.
	char hex[8] = "";
	if (pi)
		std::snprintf(hex, sizeof hex, "%04X", *pi);
	return hex;
}

bool listen(RdsReceiver &receiver, double seconds, Heard &heard, bool until_named, std::string &error)
{
	const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
						  std::chrono::duration<double>(seconds));
	// The loop looks at the clock only between polls, so a poll that waits forever needs this
	// limit: 10 s of listening allows 12. Each way out disarms it, or it would strike in a later
	// phase.
	receiver.phase_limit().arm(seconds + kSilenceGrace_s, "the receiver sent no report in time", 0);
	while (Clock::now() < until && !(until_named && heard.text.complete())) {
		corvane_reading reading{};
		int32_t result = 0;
		if (!receiver.poll(reading, result, error)) {
			receiver.phase_limit().disarm();
			return false;
		}
		// Taken only after the poll, so that waiting for a report does not hold up others who need
		// the output.
		Output::Lock lock(receiver.output());
		heard.add(result, reading);
	}
	receiver.phase_limit().disarm();
	return true;
}

bool reading_at(RdsReceiver &receiver, int32_t kHz, corvane_reading &reading, std::string &error)
{
	constexpr int kQueuedReports = 32;
	receiver.phase_limit().arm(kSilenceGrace_s, "the receiver sent no report in time", 0);
	// Cleared so that an old frequency in the caller's reading cannot end the loop before the
	// first poll.
	reading = corvane_reading{};
	for (int i = 0; i < kQueuedReports && reading.frequency != kHz; ++i) {
		int32_t result = 0;
		if (!receiver.poll(reading, result, error)) {
			receiver.phase_limit().disarm();
			return false;
		}
	}
	// Also reached when 32 reports went by without the channel asked for; `reading` then holds the
	// last one, so its frequency tells whether the channel was met.
	receiver.phase_limit().disarm();
	return true;
}

}  // namespace corvane_rds
