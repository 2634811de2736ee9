// SPDX-License-Identifier: MIT
// hidapi_model.h - the state behind libcorvane_sim.so: the attached sticks,
// the faults asked for, the transcript, and the one mutex that guards them,
// shared by hidapi's functions and the control interface.
#ifndef CORVANE_SIM_HIDAPI_MODEL_H
#define CORVANE_SIM_HIDAPI_MODEL_H

#include "corvane_sim.h"
#include "report_stick.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane_sim::hidapi_level {

// The transfer kinds, CORVANE_SIM_CLOSE the last of them.
constexpr int kKindCount = CORVANE_SIM_CLOSE + 1;

struct Entry {
	AttachedDevice device;
	std::string path;
	std::shared_ptr<ReportStick> stick;
	int open_count = 0;
};

struct Fault {
	int kind;
	long target;  // the transfer count at which it strikes
	int value;
	bool short_read;
};

// The last CORVANE_SIM_TRANSCRIPT_MAX transfers, oldest first, in a ring
// allocated once.
class Transcript {
public:
	Transcript() : slots_(kCapacity) {}

	size_t size() const { return size_; }
	const corvane_sim_transfer &operator[](size_t index) const
	{
		return slots_[(first_ + index) % kCapacity];
	}
	// The slot of a new newest transfer, to be filled in; a full ring drops
	// its oldest one for it.
	corvane_sim_transfer &append()
	{
		corvane_sim_transfer &slot = slots_[(first_ + size_) % kCapacity];
		if (size_ < kCapacity)
			++size_;
		else
			first_ = (first_ + 1) % kCapacity;
		return slot;
	}
	void clear() { first_ = size_ = 0; }

private:
	static constexpr size_t kCapacity = CORVANE_SIM_TRANSCRIPT_MAX;
	std::vector<corvane_sim_transfer> slots_;
	size_t first_ = 0;
	size_t size_ = 0;
};

struct Model {
	std::mutex mutex;
	bool initialized = false;
	Settings settings;
	std::vector<std::shared_ptr<Entry>> entries;
	std::array<long, kKindCount> count{};
	std::vector<Fault> faults;
	std::array<int, kKindCount> fail_all{};
	Transcript transcript;
	std::wstring error;
	// Live across resets: handles and lists outlive the settings they came from.
	int open_handles = 0;
	int peak_open_handles = 0;
	long live_enumerations = 0;
};

Model &model();
// Every entry point comes through here: the first one sets the model up from
// CORVANE_SIM_CONFIG.
std::unique_lock<std::mutex> lock_model();

// Matches the entries to the configured devices, keeping the stick of an
// entry whose device stayed the same.
void rebuild_entries(Model &m, bool keep);
void reset_locked(Model &m);
// Applies configuration text, or nothing of it: false with the message.
bool configure_locked(Model &m, const std::string &text, const char *origin, std::string &error);
bool configure_file_locked(Model &m, const char *path, std::string &error);

// Counts a transfer and tells whether a fault replaces it (with `value`).
bool take_fault(Model &m, int kind, long &number, int &value);
// The length a short read cuts the `number`-th read to, or -1.
int take_short_read(Model &m, long number);

// Records a transfer in the transcript, with the caller's buffer as passed
// in; finish_transfer adds the result and the reply. Nothing may be recorded
// in between, and the model's lock is held throughout.
corvane_sim_transfer &begin_transfer(Model &m, corvane_sim_kind kind, const unsigned char *data,
				     size_t length);
int finish_transfer(corvane_sim_transfer &t, int result, const unsigned char *reply = nullptr);

}  // namespace corvane_sim::hidapi_level

#endif
