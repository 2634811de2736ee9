// SPDX-License-Identifier: MIT
// read_groups.cpp - the default mode, each report a data line, and --list.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "corvane_values.h"
#include "format.h"
#include "listing.h"
#include "listening.h"
#include "modes.h"
#include "receivers.h"
#include "say.h"

namespace corvane_rds {
namespace {

using Clock = std::chrono::steady_clock;

using corvane_tools::kErrorLevels;

// Stations usually give a group within a second or two of the tune; this
// long without one deserves a word on what the receiver sees.
constexpr double kQuietNotice_s = 5;
// The exit status of a read that ended before -n groups, or with none.
constexpr int kShortRunExit = 3;

class GroupLog final : public Ending {
public:
	explicit GroupLog(const Options &o, Output &output) : o_(o), output_(output) {}

	// Counts the report and tells whether it is printed. Under the output lock.
	bool take(int32_t result, const corvane_reading &reading)
	{
		if (result == CORVANE_RDS_NOT_READY) {
			++empty_;
			return o_.empty;
		}
		if (result == CORVANE_RDS_REPEAT) {
			++repeats_;
			if (!o_.repeats)
				return false;
		} else {
			++groups_;
			for (int i = 0; i < kBlocks; ++i)
				++levels_[i][reading.err[i] & 3];
		}
		++printed_groups_;
		return true;
	}

	bool done() const { return o_.count != 0 && printed_groups_ >= o_.count; }

	// Short of what was asked for: fewer groups than -n, or none at all.
	int status(int code) const override
	{
		const bool short_run = groups_ == 0 || (o_.count != 0 && printed_groups_ < o_.count);
		return code == 0 && short_run ? kShortRunExit : code;
	}

	void final_words() override
	{
		if (!o_.stats)
			return;
		if (o_.json) {
			std::string levels;
			for (int i = 0; i < kBlocks; ++i) {
				levels += std::string(i ? "," : "") + "\"" + static_cast<char>('A' + i) +
					  "\":[";
				for (int level = 0; level < kErrorLevels; ++level)
					levels += (level ? "," : "") + std::to_string(levels_[i][level]);
				levels += "]";
			}
			output_.write_data("{\"time\":\"" + utc_timestamp() +
					   "\",\"event\":\"stats\",\"groups\":" + std::to_string(groups_) +
					   ",\"repeats\":" + std::to_string(repeats_) + ",\"empty\":" +
					   std::to_string(empty_) + ",\"levels\":{" + levels + "}}");
			return;
		}
		corvane_tools::say("error levels of the new groups' blocks");
		std::fprintf(stderr, "         level 0   level 1   level 2   level 3\n");
		for (int i = 0; i < kBlocks; ++i) {
			std::fprintf(stderr, "block %c", 'A' + i);
			for (int level = 0; level < kErrorLevels; ++level)
				std::fprintf(stderr, " %9llu",
					     static_cast<unsigned long long>(levels_[i][level]));
			std::fprintf(stderr, "\n");
		}
		std::fprintf(stderr, "new groups: %llu, repeats: %llu (%s), reports without a group: %llu\n",
			     static_cast<unsigned long long>(groups_),
			     static_cast<unsigned long long>(repeats_), o_.repeats ? "printed" : "folded",
			     static_cast<unsigned long long>(empty_));
	}

private:
	const Options &o_;
	Output &output_;
	uint64_t levels_[kBlocks][kErrorLevels] = {};
	uint64_t groups_ = 0;
	uint64_t repeats_ = 0;
	uint64_t empty_ = 0;
	uint64_t printed_groups_ = 0;
};

// One line on what the receiver sees when no group comes.
void say_why_quiet(const corvane_reading &r, unsigned seek_threshold)
{
	const std::string MHz = format_MHz(r.frequency);
	corvane_tools::say("no RDS group in %g s on %s MHz: RSSI %u dBµV (seek threshold %u), %s, %s; "
			   "corvane-rds --diagnose -f %s tells why",
			   kQuietNotice_s, MHz.c_str(), static_cast<unsigned>(r.rssi), seek_threshold,
			   r.stereo ? "stereo" : "mono", r.rds_synchronized ? "RDS sync" : "no RDS sync",
			   MHz.c_str());
}

}  // namespace

int failed(const std::string &error)
{
	corvane_tools::say(error);
	return 1;
}

int list_receivers(Output &output)
{
	// hidapi's list, not the driver's printed one: its lines are the driver's
	// contract, and a device string could break them.
	std::vector<std::string> lines;
	{
		const corvane_tools::AttachedReceivers attached;
		if (!attached.listed()) {
			corvane_tools::say("cannot list the receivers: the library's hidapi was not found");
			return 1;
		}
		lines = listing_lines(attached.supported());
	}
	{
		Output::Lock lock(output);
		for (const std::string &line : lines)
			output.write_data(line);
	}
	if (lines.empty()) {
		corvane_tools::say("%s", corvane_tools::nothing_attached().c_str());
		return 1;
	}
	return 0;
}

int read_groups(RdsReceiver &receiver, const Options &o)
{
	Output &output = receiver.output();
	// Static: the final words are said after this returns.
	static GroupLog group_log(o, output);
	{
		Output::Lock lock(output);
		output.set_ending(&group_log);
	}
	std::string error;
	std::optional<SeekEnd> end;
	if (!receiver.go_where_asked(o, end, error))
		return failed(error);
	auto quiet_since = Clock::now();
	bool quiet_told = false;
	while (!group_log.done()) {
		corvane_reading reading{};
		int32_t result = 0;
		if (!receiver.poll(reading, result, error))
			return failed(error);
		if (result == 0) {
			quiet_since = Clock::now();
			quiet_told = false;
		} else if (!quiet_told &&
			   Clock::now() - quiet_since >= std::chrono::duration<double>(kQuietNotice_s)) {
			quiet_told = true;
			say_why_quiet(reading, receiver.seek_threshold());
		}
		Output::Lock lock(output);
		if (!group_log.take(result, reading))
			continue;
		if (o.json)
			output.write_data(json_reading(reading, result, o.max_error));
		else if (result == CORVANE_RDS_NOT_READY)
			output.write_data(empty_hex_line());
		else
			output.write_data(hex_line(reading, o.max_error));
	}
	return 0;
}

}  // namespace corvane_rds
