// SPDX-License-Identifier: MIT
// The cued hidapi stand-in (cued_hidapi.h). One lock guards it all; a call
// counts as inside hidapi from its first instruction to its return, pauses
// and waits for a report included.
#include "cued_hidapi.h"

#include "registers.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;

// Defines the hidapi functions the binding calls, so that its calls land in one simulated chip
// whose registers, report queue and counters live in g_state. The cued_hidapi functions are the
// test's side of that state: they queue reports, set cues and read counts. A second thread can
// come inside a handle only while the first waits on g_changed, because that wait lets go of
// g_mutex. Call reset() before each scenario, with no thread inside: it replaces the state whole,
// and the ID registers are zero until its first call.
struct hid_device_ {
	int inside = 0;  // threads inside hidapi on this handle
};

namespace {

// An empty one (size 0) stands for a report of no bytes.
using Report = std::vector<unsigned char>;

struct State {
	uint16_t registers[REGISTER_COUNT] = {};
	std::deque<Report> reports;
	int overlaps = 0;
	int arrivals = 0;  // calls that found another inside their handle
	int readers_inside = 0;
	std::set<std::thread::id> readers_seen;
	// -1 is no cue: a report ID is an unsigned byte, so it never matches.
	int pause_report = -1;
	std::chrono::milliseconds pause_longest{0};
	bool paused = false;
	bool hold_read = false;
	bool read_held = false;
	bool read_released = false;
	int reads_started = 0;
	int longest_read_timeout = 0;
	std::vector<cued_hidapi::Set> sets;
};

std::mutex g_mutex;
// Shared by reads waiting for a report, a held read and a paused set, so wakers use notify_all and
// each waiter checks its own condition again.
std::condition_variable g_changed;
State g_state;
// Counts the reports of the whole process, so that each is a new group to
// the binding, which remembers the last one across resets.
uint16_t g_groups = 0;

// The Si4703 with firmware 19 that the simulated stick also is.
void power_on_registers(State &s)
{
	s.registers[DEVICEID] = 0x1242;
	s.registers[CHIPID] = 0x1253;
}

// Counts the calling thread inside hidapi on `dev` for its scope; made and
// ended with g_mutex held.
class Inside {
public:
	explicit Inside(hid_device *dev) : dev_(dev)
	{
		if (dev_->inside > 0) {
			g_state.overlaps++;
			g_state.arrivals++;
			// Wakes a paused set, which goes on once this call gives up g_mutex by returning or
			// waiting.
			g_changed.notify_all();
		}
		dev_->inside++;
	}
	~Inside() { dev_->inside--; }
	Inside(const Inside &) = delete;
	Inside &operator=(const Inside &) = delete;

private:
	hid_device *dev_;
};

}  // namespace

namespace cued_hidapi {

void reset()
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	g_state = State{};
	power_on_registers(g_state);
}

void queue_report(uint16_t status)
{
	{
		const std::lock_guard<std::mutex> lock(g_mutex);
		State &s = g_state;
		Report r(RDS_REPORT_LENGTH);
		r[0] = RDS_REPORT_ID;
		// Six big-endian values fill bytes 1 to 12 behind the ID, the group counter at 9 and 10.
		// The channel is the one at queueing time; a later tune does not change a queued report.
		const uint16_t values[] = {status, s.registers[READCHAN], 0x2205, 0x0548, g_groups++, 0x5241};
		for (size_t i = 0; i < std::size(values); i++)
			put_unaligned_be16(values[i], &r[1 + 2 * i]);
		s.reports.push_back(r);
	}
	g_changed.notify_all();
}

void queue_empty_report()
{
	{
		const std::lock_guard<std::mutex> lock(g_mutex);
		g_state.reports.emplace_back();
	}
	g_changed.notify_all();
}

void hold_next_read()
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	g_state.hold_read = true;
}

bool read_held()
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	return g_state.read_held;
}

void release_read()
{
	{
		const std::lock_guard<std::mutex> lock(g_mutex);
		// Stays set until a held read uses it up, so a release given early lets the next held read
		// straight through.
		g_state.read_released = true;
	}
	g_changed.notify_all();
}

int reads_started()
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	return g_state.reads_started;
}

int longest_read_timeout()
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	return g_state.longest_read_timeout;
}

std::vector<Set> sets()
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	return g_state.sets;
}

int overlaps()
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	return g_state.overlaps;
}

int readers_inside()
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	return g_state.readers_inside;
}

int reader_threads_seen()
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	return static_cast<int>(g_state.readers_seen.size());
}

void pause_next_set(uint8_t report_id, std::chrono::milliseconds longest)
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	g_state.pause_report = report_id;
	g_state.pause_longest = longest;
}

bool paused()
{
	const std::lock_guard<std::mutex> lock(g_mutex);
	return g_state.paused;
}

bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds longest)
{
	const auto end = std::chrono::steady_clock::now() + longest;
	// Runs without g_mutex, which the conditions take themselves. The condition comes before the
	// clock, so even a zero `longest` gets one check.
	while (!condition()) {
		if (std::chrono::steady_clock::now() >= end)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

}  // namespace cued_hidapi

extern "C" {

hid_device_info *hid_enumerate(unsigned short, unsigned short)
{
	// calloc leaves `next` null, which makes this a list of one and ends the loop in
	// hid_free_enumeration.
	auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
	if (info == nullptr)
		return nullptr;
	info->path = strdup("cued:0");
	info->vendor_id = 0x10C4;
	info->product_id = 0x818A;
	return info;
}

void hid_free_enumeration(hid_device_info *devs)
{
	while (devs != nullptr) {
		hid_device_info *next = devs->next;
		std::free(devs->path);
		std::free(devs);
		devs = next;
	}
}

hid_device *hid_open_path(const char *)
{
	// Each handle counts its own threads, but all handles share the one chip and report queue.
	return new hid_device_;
}

void hid_close(hid_device *dev)
{
	delete dev;
}

int hid_get_feature_report(hid_device *dev, unsigned char *data, size_t length)
{
	std::unique_lock<std::mutex> lock(g_mutex);
	// Declared after the lock, so it is destroyed first and the count drops with g_mutex still
	// held.
	const Inside inside(dev);
	// Report IDs are register numbers plus one: report 3 reads register 2 into bytes 1 and 2.
	const int reg = data[0] - 1;
	if (data[0] == SCRATCH_REPORT_ID) {
		data[1] = 15;  // the simulated stick's versions
		data[2] = 2;
	} else if (reg >= 0 && reg < REGISTER_COUNT) {
		put_unaligned_be16(g_state.registers[reg], &data[1]);
	}
	return static_cast<int>(length);
}

int hid_send_feature_report(hid_device *dev, const unsigned char *data, size_t length)
{
	std::unique_lock<std::mutex> lock(g_mutex);
	const Inside inside(dev);
	State &s = g_state;
	const int reg = data[0] - 1;
	const uint16_t value = get_unaligned_be16(&data[1]);
	// Writes outside this range are logged below but leave the registers as they were.
	if (reg >= POWERCFG && reg < STATUSRSSI)
		s.registers[reg] = value;
	// A tune or seek is over as soon as it starts.
	if (reg == CHANNEL)
		s.registers[READCHAN] = value & CHANNEL_CHAN;
	if (reg == CHANNEL)
		s.sets.push_back({(value & CHANNEL_TUNE) ? "CHANNEL+TUNE" : "CHANNEL", s.reads_started});
	else if (reg == POWERCFG)
		s.sets.push_back({(value & POWERCFG_SEEK) ? "POWERCFG+SEEK" : "POWERCFG", s.reads_started});
	else
		s.sets.push_back({"register " + std::to_string(reg), s.reads_started});
	if (reg == CHANNEL || reg == POWERCFG) {
		// Completion shows for as long as a TUNE or SEEK bit is stored: CHANNEL with TUNE sets
		// STC, and the following CHANNEL without it clears the status, unless SEEK is still on.
		const bool busy =
			(s.registers[CHANNEL] & CHANNEL_TUNE) || (s.registers[POWERCFG] & POWERCFG_SEEK);
		s.registers[STATUSRSSI] = busy ? STATUSRSSI_STC : 0;
	}
	// Comes after the write has been stored and logged, so a test that sees paused() also sees the
	// write's effects.
	if (data[0] == s.pause_report) {
		s.pause_report = -1;
		s.paused = true;
		// Taken after this call's own entry, so only a later arrival on a busy handle ends the
		// pause.
		const int arrivals = s.arrivals;
		g_changed.wait_for(lock, s.pause_longest, [&] { return s.arrivals != arrivals; });
		s.paused = false;
	}
	return static_cast<int>(length);
}

int hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
	std::unique_lock<std::mutex> lock(g_mutex);
	const Inside inside(dev);
	State &s = g_state;
	// Taken before any hold, so held time counts towards the timeout: a 10 ms read released after
	// 50 ms with nothing queued returns 0 without waiting further.
	const auto start = std::chrono::steady_clock::now();
	s.readers_inside++;
	s.reads_started++;
	s.longest_read_timeout = std::max(s.longest_read_timeout, milliseconds);
	s.readers_seen.insert(std::this_thread::get_id());
	const auto queued = [&] { return !s.reports.empty(); };
	if (s.hold_read) {
		s.hold_read = false;
		s.read_held = true;
		// The timeout does not end this wait; only a release or a queued report does.
		g_changed.wait(lock, [&] { return s.read_released || queued(); });
		s.read_held = false;
		s.read_released = false;
	}
	// A negative timeout waits until a report is there; zero only looks, since the condition is
	// checked before sleeping.
	if (milliseconds < 0)
		g_changed.wait(lock, queued);
	else
		g_changed.wait_until(lock, start + std::chrono::milliseconds(milliseconds), queued);
	s.readers_inside--;
	// Another reader may have taken the report that woke this one, so the queue decides, not the
	// wake-up.
	if (s.reports.empty())
		return 0;
	const size_t n = std::min(length, s.reports.front().size());
	// An empty vector's data() may be null, which memcpy must not be given even for no bytes.
	if (n > 0)
		std::memcpy(data, s.reports.front().data(), n);
	// The whole report goes, including bytes beyond `length`; an empty one is used up too, though
	// it returns 0 like a timeout.
	s.reports.pop_front();
	return static_cast<int>(n);
}

int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
	return hid_read_timeout(dev, data, length, -1);
}

}  // extern "C"
