// SPDX-License-Identifier: MIT
// node_stick.cpp - a stick's reports as both of its nodes carry them, over
// the report-level stick: the device level's faults and transcript, the
// pace, and the unplug a stick asks for after its last report.
#include "corvane_sim.h"
#include "descriptors.h"
#include "node_stick.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace corvane_sim::nodes {

// The handler's callbacks carry the stick: they go before it does, so that a
// later call on the node cannot reach freed memory.
PluggedStick::~PluggedStick()
{
	if (handler) {
		g_signal_handlers_disconnect_by_data(handler, this);
		if (handler_attached)
			umockdev_testbed_detach_ioctl(owner->testbed, devnode.c_str(), nullptr);
		g_object_unref(handler);
	}
	if (pty_drain >= 0)
		close(pty_drain);
}

namespace {

void record(PluggedStick &s, bool set, const unsigned char *data, size_t length)
{
	if (s.transcript.size() == CORVANE_SIM_TRANSCRIPT_MAX)
		s.transcript.pop_front();
	s.transcript.push_back({set, std::vector<unsigned char>(data, data + length)});
}

}  // namespace

// A feature report's answer into `out` (report ID first); the length, or -1
// for a stall.
int get_feature(PluggedStick &s, uint8_t id, unsigned char *out, size_t capacity)
{
	const std::optional<NodeFault> fault = s.faults.take(id);
	if (fault && fault->kind == NodeFault::Kind::Stall)
		return -1;
	unsigned char report[kScratchReportLength];
	const int whole = s.stick->get_feature(id, report, sizeof report);
	if (whole < 0)
		return -1;
	auto length = static_cast<size_t>(whole);
	if (fault && fault->kind == NodeFault::Kind::Short)
		length = std::min(length, static_cast<size_t>(fault->value));
	length = std::min(length, capacity);
	std::memcpy(out, report, length);
	record(s, false, report, length);
	return static_cast<int>(length);
}

// A set of a feature report (report ID first); the length taken, or -1 for
// a stall.
int set_feature(PluggedStick &s, const unsigned char *data, size_t length)
{
	if (length < 1)
		return -1;
	const uint8_t id = data[0];
	const std::optional<NodeFault> fault = s.faults.take(id);
	if (fault && fault->kind == NodeFault::Kind::Stall)
		return -1;
	if (s.stick->set_feature(data, length) < 0)
		return -1;
	record(s, true, data, length);
	return static_cast<int>(length);
}

// When the next input report may go out: the chip's pace, and no faster
// than the interrupt endpoint's interval over USB.
Clock::time_point report_due(const PluggedStick &s)
{
	const auto due = s.stick->next_report_time();
	if (s.owner->backend == Backend::Libusb && s.last_report != Clock::time_point{})
		return std::max(due, s.last_report + std::chrono::milliseconds(kInterruptInterval_ms));
	return due;
}

// The next input report into `out`; its length (a short-answer fault cuts it).
size_t next_input_report(PluggedStick &s, unsigned char *out, size_t capacity, Clock::time_point now)
{
	const InputReport report = s.stick->next_input_report(now);
	s.last_report = now;
	const size_t length = std::min(s.faults.input_report_length(kRdsReportId, report.size()), capacity);
	std::memcpy(out, report.data(), length);
	if (s.reports_until_unplug > 0 && --s.reports_until_unplug == 0)
		s.unplug_due = true;
	return length;
}

// Whether a report that is due may go out: none does once the stick is to
// go, so that "after 0 reports" leaves it working up to the first report.
bool may_send_report(PluggedStick &s)
{
	if (s.reports_until_unplug == 0) {
		s.unplug_due = true;
		return false;
	}
	return true;
}

std::unique_lock<std::mutex> lock_of(PluggedStick &s)
{
	return std::unique_lock<std::mutex>(s.owner->mutex);
}

// An unplug a stick asked for itself, after its last report, done once the
// lock is dropped.
void unplug_if_due(PluggedStick &s, std::unique_lock<std::mutex> &lock)
{
	if (!s.unplug_due || s.gone)
		return;
	std::vector<std::string> paths;
	s.owner->unplug_locked(paths);
	lock.unlock();
	s.owner->remove_nodes(paths);
}

}  // namespace corvane_sim::nodes
