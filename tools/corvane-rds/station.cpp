// SPDX-License-Identifier: MIT
// station.cpp - PI from block A, PS from the segments of type 0A and 0B groups.
#include "station.h"

namespace corvane_rds {
namespace {

constexpr int kBlockA = 0;
constexpr int kBlockB = 1;
constexpr int kBlockD = 3;
constexpr int kGroupTypeShift = 12;            // block B bits 15..12: group type
constexpr uint16_t kGroupTypeBasicTuning = 0;  // 0A and 0B carry the PS
constexpr uint16_t kPsSegmentMask = 0x0003;    // block B bits 1..0: PS segment

template <typename Key>
std::optional<Key> most_seen(const std::map<Key, std::pair<int, uint64_t>> &seen)
{
	std::optional<Key> best;
	std::pair<int, uint64_t> best_score{0, 0};
	for (const auto &[key, score] : seen) {
		if (score > best_score) {
			best = key;
			best_score = score;
		}
	}
	return best;
}

char printable(uint8_t code)
{
	return code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '?';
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
	if (group.err[kBlockB] > max_error_ || (b >> kGroupTypeShift) != kGroupTypeBasicTuning)
		return;
	if (group.err[kBlockD] > max_error_)
		return;  // the run waits for this segment to come again
	// Stations send the four segments in order, often each twice; taking only
	// runs 0-1-2-3 keeps a PS from being mixed with the one that follows it.
	const int segment = b & kPsSegmentMask;
	if (segment == 0)
		next_segment_ = 0;
	const bool same_again = next_segment_ > 0 && segment == next_segment_ - 1;
	if (segment != next_segment_ && !same_again) {
		next_segment_ = -1;
		return;
	}
	const uint16_t d = group.block[kBlockD];
	ps_[2 * segment] = printable(static_cast<uint8_t>(d >> 8));
	ps_[2 * segment + 1] = printable(static_cast<uint8_t>(d & 0xFF));
	if (same_again)
		return;
	if (segment == kSegments - 1) {
		auto &score = ps_seen_[std::string(ps_.data(), ps_.size())];
		score = {score.first + 1, order_};
		next_segment_ = -1;
	} else {
		next_segment_ = segment + 1;
	}
}

std::optional<uint16_t> StationText::pi() const
{
	return most_seen(pi_seen_);
}

std::optional<std::string> StationText::ps() const
{
	return most_seen(ps_seen_);
}

bool StationText::complete() const
{
	if (ps_seen_.empty())
		return false;
	for (const auto &[pi, score] : pi_seen_)
		if (score.first >= 2)
			return true;
	return false;
}

}  // namespace corvane_rds
