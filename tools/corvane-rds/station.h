// SPDX-License-Identifier: MIT
// station.h - PI and PS of one station, gathered from its groups.
#ifndef CORVANE_RDS_STATION_H
#define CORVANE_RDS_STATION_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "corvane.h"
#include "rds_ps.h"

namespace corvane_rds {

class StationText {
public:
	explicit StationText(int max_error) : max_error_(max_error) {}

	// One new group (a poll result of 0).
	void add(const corvane_reading &group);

	// The values heard most often; a tie goes to the one heard last.
	std::optional<uint16_t> pi() const;
	// Only a PS put together twice in a row counts: a station that changes
	// its PS between two segments of a run makes one run of two texts, never
	// two such runs in a row. Characters outside printable ASCII show as '?'.
	std::optional<std::string> ps() const;
	// More than one PS was put together: the station changes it.
	bool ps_changes() const { return ps_seen_.size() > 1; }
	// Enough to name the station: a PS that counts, and one PI heard twice.
	bool complete() const;

private:
	int max_error_;
	std::map<uint16_t, std::pair<int, uint64_t>> pi_seen_;     // value: count, last order
	std::map<std::string, std::pair<int, uint64_t>> ps_seen_;  // every PS put together
	std::set<std::string> ps_twice_;                           // those put together twice in a row
	std::string last_ps_;
	corvane_tools::PsSegments ps_segments_;
	uint64_t order_ = 0;
};

}  // namespace corvane_rds

#endif
