// SPDX-License-Identifier: MIT
// A hidapi stand-in for the binding's thread tests: one stick whose chip
// ends every tune and seek at once and whose input reports (empty ones too)
// the test queues, a watch for a thread coming into hidapi on a handle while
// another is inside it, the order of the writes among the reads, and a call
// that stays inside on cue. With these, an interleaving a racing test hits
// only now and then happens every time.
#ifndef CORVANE_TEST_CUED_HIDAPI_H
#define CORVANE_TEST_CUED_HIDAPI_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cued_hidapi {

// A fresh chip, no report queued, nothing seen, no cue.
void reset();

// Queues one input report carrying `status` as STATUSRSSI, the channel the
// chip is on and a group whose block C counts the reports.
void queue_report(uint16_t status);
// Queues a report of no bytes, which a read hands over at once.
void queue_empty_report();

// The next read stays inside until release_read() or a report is queued,
// and then at least until its timeout.
void hold_next_read();
bool read_held();
void release_read();

// The reads begun so far, and the longest timeout one asked for.
int reads_started();
int longest_read_timeout();

// A feature set as the stick saw it: the register's name ("CHANNEL",
// "POWERCFG", ...) with "+TUNE" or "+SEEK" when the write starts one, and
// the reads begun before it.
struct Set {
	std::string what;
	int reads_before;
};
std::vector<Set> sets();

// Calls that came into hidapi on a handle while another thread was inside
// hidapi on that handle.
int overlaps();

// Threads inside hid_read or hid_read_timeout now, and the distinct threads
// that have ever been.
int readers_inside();
int reader_threads_seen();

// The next hid_send_feature_report of `report_id` stays inside hidapi until
// another call comes in on its handle, or for `longest`.
void pause_next_set(uint8_t report_id, std::chrono::milliseconds longest);
bool paused();

// Checks `condition` every millisecond until it holds or `longest` passes.
bool wait_until(const std::function<bool()> &condition,
		std::chrono::milliseconds longest = std::chrono::seconds(5));

}  // namespace cued_hidapi

#endif  // CORVANE_TEST_CUED_HIDAPI_H
