// SPDX-License-Identifier: MIT
// receiver.cpp - the driver's operations as corvane-rds uses them.
#include "receiver.h"

#include "format.h"
#include "receivers.h"
#include "registers.h"

namespace corvane_rds {
namespace {

using namespace corvane;  // the register names

// Consecutive failed polls after which the receiver counts as gone.
constexpr int kMaxFailedPolls = 5;
// A seek over the whole band takes the chip a few seconds at most.
constexpr double kSeekLimit_s = 20;

}  // namespace

unsigned Receiver::seek_threshold() const
{
	return device_->registers[SYSCONFIG2] >> SYSCONFIG2_SEEKTH_SHIFT;
}

const corvane_common::DeviceType *Receiver::chip_type() const
{
	return corvane_common::find_device_type(
		static_cast<uint16_t>((device_->registers[CHIPID] & CHIPID_DEV) >> CHIPID_DEV_SHIFT));
}

bool Receiver::open(const Options &o)
{
	path_ = corvane_tools::receiver_path(o.device_index);
	int32_t result = corvane_open(&device_, o.device_index);
	if (result != 0) {
		say("%s", corvane_tools::open_failure(o.device_index, result).c_str());
		return false;
	}
	result = corvane_start(device_, o.space_code, o.band_code, o.de_emphasis_50us);
	if (result != 0) {
		say("power-up failed: %s (driver result %d)", corvane_common::power_up_failure(result),
		    result);
		return false;
	}
	// Said at once: otherwise the only sign is groups that never come.
	const corvane_common::DeviceType *type = chip_type();
	if (type != nullptr && !type->has_rds && o.mode != Mode::Diagnose)
		say("this receiver's chip is an %s, which has no RDS decoder: no group will come "
		    "(tuning and the signal level work)",
		    type->name);
	return true;
}

// The first of a run of failed reads is said, and the last says once whether
// the receiver is gone.
std::optional<int32_t> Receiver::poll(corvane_reading &reading)
{
	for (int failed = 1;; ++failed) {
		const int32_t result = corvane_read_rds(device_, &reading);
		if (result == 0 || result == CORVANE_RDS_REPEAT || result == CORVANE_RDS_NOT_READY)
			return result;
		if (failed == 1)
			say("reading a report failed (driver result %d)", result);
		if (failed == kMaxFailedPolls) {
			say("%s", corvane_tools::read_failure(path_, failed, result).c_str());
			return std::nullopt;
		}
	}
}

void Receiver::announce_tuned(const Options &o, int32_t kHz, const char *by)
{
	say("tuned to %s MHz", format_MHz(kHz).c_str());
	if (o.json && o.mode == Mode::Read) {
		Output::Lock lock(output_);
		output_.write_data("{\"time\":\"" + utc_timestamp() +
				   "\",\"event\":\"tuned\",\"frequency\":" + std::to_string(kHz) +
				   ",\"by\":\"" + by + "\"}");
	}
}

bool Receiver::tune(const Options &o, int32_t kHz)
{
	const int32_t result = corvane_set_freq(device_, kHz);
	if (result != 0) {
		say("tuning to %s MHz failed (driver result %d)", format_MHz(kHz).c_str(), result);
		return false;
	}
	int32_t reached = kHz;
	if (corvane_get_freq(device_, &reached) != 0)
		reached = kHz;
	announce_tuned(o, reached, "tune");
	return true;
}

// Polls until the seek is over. The end is the report whose STATUSRSSI, as
// stored in the shadow, has STC or SF/BL: the very test the driver uses to
// end the seek, so the two can never disagree, and SF/BL says whether a
// station was found. The frequency alone could not tell a seek still running
// from one that stopped.
std::optional<SeekEnd> Receiver::seek(bool up, bool wrap)
{
	const int32_t result = corvane_start_seek(device_, wrap ? 1 : 0, up ? 1 : 0);
	if (result != 0) {
		say("starting a seek failed (driver result %d)", result);
		return std::nullopt;
	}
	phase_limit_.arm(kSeekLimit_s, "the seek did not end", 1);
	for (;;) {
		SeekEnd end{};
		if (!poll(end.reading)) {
			phase_limit_.disarm();
			return std::nullopt;
		}
		const uint16_t status = device_->registers[STATUSRSSI];
		if (status & (STATUSRSSI_STC | STATUSRSSI_SFBL)) {
			phase_limit_.disarm();
			end.found = (status & STATUSRSSI_SFBL) == 0;
			return end;
		}
	}
}

}  // namespace corvane_rds
