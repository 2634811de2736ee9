// SPDX-License-Identifier: MIT
// hidapi_model.cpp - the model behind libcorvane_sim.so: set up from the
// configuration, matched to the attached devices, and the faults and
// transcript of its transfers.
#include "hidapi_model.h"

#include "corvane_input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace corvane_sim::hidapi_level {

// Never destroyed: another thread may still call in while the process exits.
Model &model()
{
	// A local static is initialized once even if threads race to the first call, so they all lock
	// the same mutex.
	static auto *m = new Model;
	return *m;
}

namespace {

bool same_device(const AttachedDevice &a, const AttachedDevice &b)
{
	return a.vid == b.vid && a.pid == b.pid && a.manufacturer == b.manufacturer &&
	       a.product == b.product && a.serial == b.serial && a.path == b.path;
}

}  // namespace

// Entries are matched by position, as settings are looked up by index. With devices A and B,
// removing A compares B with A's old entry, so B gets a new stick.
void rebuild_entries(Model &m, bool keep)
{
	std::vector<std::shared_ptr<Entry>> entries;
	for (size_t i = 0; i < m.settings.devices.size(); ++i) {
		const AttachedDevice &device = m.settings.devices[i];
		if (keep && i < m.entries.size() && same_device(m.entries[i]->device, device)) {
			// Shares the whole entry, so its open count and chip state carry over.
			entries.push_back(m.entries[i]);
			continue;
		}
		auto e = std::make_shared<Entry>();
		e->device = device;
		e->path = device.path ? *device.path : "corvane-sim:" + std::to_string(i);
		// The stick is handed the address of m.settings and its index there, so callers must put
		// the new settings in place before rebuilding.
		e->stick = std::make_shared<ReportStick>(&m.settings, i);
		entries.push_back(e);
	}
	// An entry dropped here is destroyed only when no other shared_ptr holds it.
	m.entries = std::move(entries);
}

void reset_locked(Model &m)
{
	m.settings = default_settings();
	// Not keeping entries gives every device a new stick, even when the device list is the same.
	rebuild_entries(m, false);
	// Counts and faults are cleared together, because a fault's target is an absolute count.
	m.count = {};
	m.faults.clear();
	m.fail_all = {};
	m.transcript.clear();
	m.error.clear();
	// Handles may still be open, and the peak must not fall below their number.
	m.peak_open_handles = m.open_handles;
}

bool configure_locked(Model &m, const std::string &text, const char *origin, std::string &error)
{
	// The text is applied to a copy, so a failure part-way leaves m as it was.
	Settings next = m.settings;
	std::vector<FaultRequest> faults;
	try {
		if (!apply_config(text, origin, next, faults, error))
			return false;  // nothing of a bad text is applied
	} catch (const std::bad_alloc &) {
		error = std::string(origin ? origin : "config") + ": out of memory for its captures";
		return false;
	}
	const bool devices_changed = next.devices_version != m.settings.devices_version;
	std::vector<bool> ids_changed;
	const Settings &was_settings = m.settings;
	const Settings &now_settings = next;
	// Must run before the move below: was_settings refers to m.settings, which is about to be
	// overwritten, and now_settings to next, which is about to be emptied.
	for (size_t i = 0; i < m.entries.size(); ++i) {
		const StickSettings &was = was_settings.stick(i);
		const StickSettings &now = now_settings.stick(i);
		ids_changed.push_back(was.deviceid != now.deviceid || was.chipid != now.chipid);
	}
	m.settings = std::move(next);
	// Without a device change, the entries and their sticks stay untouched.
	if (devices_changed)
		rebuild_entries(m, true);
	// ids_changed has one element for each old entry, and the rebuilt list may be shorter or
	// longer, so both bounds are needed.
	for (size_t i = 0; i < ids_changed.size() && i < m.entries.size(); ++i) {
		if (ids_changed[i]) {
			const StickSettings &stick = m.settings.stick(i);
			m.entries[i]->stick->chip().set_identification(stick.deviceid, stick.chipid);
		}
	}
	// Turns "the nth from now" into an absolute count: after five transfers of a kind, nth 2
	// strikes the seventh. Faults already queued stay.
	for (const FaultRequest &f : faults)
		m.faults.push_back({f.kind, m.count[f.kind] + f.nth, f.value, f.short_read});
	return true;
}

bool configure_file_locked(Model &m, const char *path, std::string &error)
{
	// Checked first, because building a std::string from a null pointer is undefined.
	if (!path) {
		// As open(2) would answer a null name.
		corvane_input::InputFile none;
		none.status = corvane_input::InputFile::Status::CannotOpen;
		none.error_number = EFAULT;
		error = corvane_input::cannot_read("configuration", "(null)", none);
		return false;
	}
	const corvane_input::InputFile file = corvane_input::read_input_file(path);
	if (file.status != corvane_input::InputFile::Status::Ok) {
		error = corvane_input::cannot_read("configuration", path, file);
		return false;
	}
	return configure_locked(m, file.text, path, error);
}

std::unique_lock<std::mutex> lock_model()
{
	Model &m = model();
	std::unique_lock<std::mutex> lock(m.mutex);
	if (!m.initialized) {
		// Set under the mutex, so only one thread does the setup and others wait until it is done.
		m.initialized = true;
		reset_locked(m);
		if (const char *path = std::getenv("CORVANE_SIM_CONFIG")) {
			std::string error;
			// Calls the _locked function because the mutex is already held;
			// corvane_sim_configure_file would come back here and try to lock it again.
			if (!configure_file_locked(m, path, error)) {
				// The one place the preloaded library ends the program: it
				// has no main to return to, and a program left running on a
				// configuration it did not ask for would see the wrong sticks.
				std::fprintf(stderr, "%s\n", error.c_str());
				std::exit(2);
			}
		}
	}
	// The lock passes to the caller, and the mutex stays held until the caller's lock object goes
	// away.
	return lock;
}

bool take_fault(Model &m, int kind, long &number, int &value)
{
	// Counts before matching, so the first transfer is number 1, and failed transfers count too.
	number = ++m.count[kind];
	// Takes precedence over single faults and leaves them in the queue.
	if (m.fail_all[kind] != 0) {
		value = m.fail_all[kind];
		return true;
	}
	for (auto it = m.faults.begin(); it != m.faults.end(); ++it) {
		if (!it->short_read && it->kind == kind && it->target == number) {
			// The value is copied out before erase destroys the fault, and the loop ends there
			// because the iterator is no longer valid. One transfer uses up at most one fault.
			value = it->value;
			m.faults.erase(it);
			return true;
		}
	}
	return false;
}

int take_short_read(Model &m, long number)
{
	for (auto it = m.faults.begin(); it != m.faults.end(); ++it) {
		// The kind is not compared, so number must be a count of reads.
		if (it->short_read && it->target == number) {
			const int length = it->value;
			m.faults.erase(it);
			return length;
		}
	}
	// Not 0, since a read may be cut to length 0.
	return -1;
}

corvane_sim_transfer &begin_transfer(Model &m, corvane_sim_kind kind, const unsigned char *data,
				     size_t length)
{
	corvane_sim_transfer &t = m.transcript.append();
	t.kind = kind;
	t.result = 0;
	t.length = length;
	// Only the stored bytes are capped; t.length keeps the length as passed. Null data records as
	// all zeros.
	const size_t n = data ? std::min<size_t>(length, CORVANE_SIM_REPORT_MAX) : 0;
	if (n > 0)
		std::memcpy(t.sent, data, n);
	// Slots are reused once the ring wraps or is cleared, so the rest must be zeroed or an older
	// transfer's bytes would show.
	std::memset(t.sent + n, 0, CORVANE_SIM_REPORT_MAX - n);
	std::memset(t.reply, 0, CORVANE_SIM_REPORT_MAX);
	return t;
}

int finish_transfer(corvane_sim_transfer &t, int result, const unsigned char *reply)
{
	t.result = result;
	// The size comes from the recorded length, not from result, so reply must be readable that
	// far. Without a reply the zeros from begin_transfer stay.
	if (reply)
		std::memcpy(t.reply, reply, std::min<size_t>(t.length, CORVANE_SIM_REPORT_MAX));
	return result;
}

}  // namespace corvane_sim::hidapi_level
