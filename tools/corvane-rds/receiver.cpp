// SPDX-License-Identifier: MIT
// receiver.cpp - the driver's operations as corvane-rds uses them.
#include "receiver.h"

#include "format.h"
#include "registers.h"
#include "say.h"

namespace corvane_rds {
namespace {

using namespace corvane;  // the register names

// A seek over the whole band takes the chip a few seconds at most.
constexpr double kSeekLimit_s = 20;

}  // namespace

unsigned RdsReceiver::seek_threshold() const
{
	return opened_.device->registers[SYSCONFIG2] >> SYSCONFIG2_SEEKTH_SHIFT;
}

corvane::ChipIdentity RdsReceiver::chip() const
{
	return corvane::identify_chip(opened_.device->registers[DEVICEID], opened_.device->registers[CHIPID]);
}

bool RdsReceiver::open(const Options &o, std::string &error)
{
	if (!corvane_tools::open_and_start(o.receiver, opened_, error))
		return false;
	retries_ = corvane_tools::ReadRetries(opened_.path);
	// Said at once: otherwise the only sign is groups that never come.
	const corvane::DeviceType *type = chip().type;
	if (type != nullptr && !type->has_rds && o.mode != Mode::Diagnose)
		corvane_tools::say(
			"this receiver's chip is an %s, which has no RDS decoder: no group will come "
			"(tuning and the signal level work)",
			type->name);
	return true;
}

bool RdsReceiver::poll(corvane_reading &reading, int32_t &result, std::string &error)
{
	using Verdict = corvane_tools::ReadRetries::Verdict;
	for (;;) {
		result = corvane_read_rds(opened_.device, &reading);
		const Verdict verdict = retries_.after(result);
		if (verdict == Verdict::Report)
			return true;
		if (verdict == Verdict::Failed) {
			error = retries_.why();
			return false;
		}
	}
}

void RdsReceiver::announce_tuned(const Options &o, int32_t kHz, const char *by)
{
	corvane_tools::say("tuned to %s MHz", format_MHz(kHz).c_str());
	if (o.json && o.mode == Mode::Read) {
		Output::Lock lock(output_);
		output_.write_data("{\"time\":\"" + utc_timestamp() +
				   "\",\"event\":\"tuned\",\"frequency\":" + std::to_string(kHz) +
				   ",\"by\":\"" + by + "\"}");
	}
}

bool RdsReceiver::tune(const Options &o, int32_t kHz, std::string &error)
{
	int32_t reached = kHz;
	const int32_t result = corvane_tools::tune_and_read_back(opened_.device, kHz, reached);
	if (result != 0) {
		error = "tuning to " + format_MHz(kHz) + " MHz failed (driver result " +
			std::to_string(result) + ")";
		return false;
	}
	announce_tuned(o, reached, "tune");
	return true;
}

// Polls until the seek is over. The end is the report whose STATUSRSSI, as
// stored in the shadow, has STC or SF/BL: the very test the driver uses to
// end the seek, so the two can never disagree, and SF/BL says whether a
// station was found. The frequency alone could not tell a seek still running
// from one that stopped.
bool RdsReceiver::seek(bool up, bool wrap, SeekEnd &end, std::string &error)
{
	const int32_t started = corvane_start_seek(opened_.device, wrap ? 1 : 0, up ? 1 : 0);
	if (started != 0) {
		error = "starting a seek failed (driver result " + std::to_string(started) + ")";
		return false;
	}
	phase_limit_.arm(kSeekLimit_s, "the seek did not end", 1);
	for (;;) {
		end = SeekEnd{};
		int32_t result = 0;
		if (!poll(end.reading, result, error)) {
			phase_limit_.disarm();
			return false;
		}
		const uint16_t status = opened_.device->registers[STATUSRSSI];
		if (status & (STATUSRSSI_STC | STATUSRSSI_SFBL)) {
			phase_limit_.disarm();
			end.found = (status & STATUSRSSI_SFBL) == 0;
			return true;
		}
	}
}

bool RdsReceiver::go_where_asked(const Options &o, std::optional<SeekEnd> &end, std::string &error)
{
	if (o.receiver.frequency_kHz && !tune(o, *o.receiver.frequency_kHz, error))
		return false;
	if (o.seek == Seek::None)
		return true;
	end.emplace();
	if (!seek(o.seek == Seek::Up, true, *end, error))
		return false;
	if (!end->found)
		corvane_tools::say("the seek found no station");
	announce_tuned(o, end->reading.frequency, "seek");
	return true;
}

}  // namespace corvane_rds
