// SPDX-License-Identifier: MIT
// station.cpp - PI from block A, PS from the segments of type 0A and 0B groups.
#include "station.h"

#include <algorithm>

namespace corvane_rds {
namespace {

// Tallies the PI and PS values of one station's groups and picks a winner only when asked. The
// order number grows with each group, so a value's score is its count and the order of its last
// sighting. Block A is judged on its own errors, and PS needs both B and D good. A PS becomes
// eligible once the same text comes out twice running, whereas a PI can win after one sighting.
constexpr int kBlockA = 0;
constexpr int kBlockB = 1;
constexpr int kBlockD = 3;

template <typename Key>
std::optional<Key> most_seen(const std::map<Key, std::pair<int, uint64_t>> &seen)
{
	std::optional<Key> best;
	std::pair<int, uint64_t> best_score{0, 0};
	for (const auto &[key, score] : seen) {
		// Pairs compare by count first, then by order: {3, 7} beats {2, 9}, and {2, 9} beats {2,
		// 7}.
		if (score > best_score) {
			best = key;
			best_score = score;
		}
	}
	return best;
}

}  // namespace

void StationText::add(const corvane_reading &group)
{
	++order_;
	if (group.err[kBlockA] <= max_error_) {
		auto &score = pi_seen_[group.block[kBlockA]];
		score = {score.first + 1, order_};
	}
	const uint16_t b = group.block[kBlockB];
	if (group.err[kBlockB] > max_error_ ||
	    (b >> corvane_tools::kGroupTypeShift) != corvane_tools::kGroupBasicTuning)
		return;
	if (group.err[kBlockD] > max_error_)
		return;  // the run waits for this segment to come again
	if (const auto ps = ps_segments_.add(b, group.block[kBlockD])) {
		auto &score = ps_seen_[*ps];
		score = {score.first + 1, order_};
		if (*ps == last_ps_)
			ps_twice_.insert(*ps);
		last_ps_ = *ps;
	}
}

std::optional<uint16_t> StationText::pi() const
{
	return most_seen(pi_seen_);
}

std::optional<std::string> StationText::ps() const
{
	std::map<std::string, std::pair<int, uint64_t>> counted;
	for (const std::string &ps : ps_twice_)
		counted.emplace(ps, ps_seen_.at(ps));
	return most_seen(counted);
}

bool StationText::complete() const
{
	if (ps_twice_.empty())
		return false;
	return std::any_of(pi_seen_.begin(), pi_seen_.end(),
			   [](const auto &seen) { return seen.second.first >= 2; });
}

}  // namespace corvane_rds
