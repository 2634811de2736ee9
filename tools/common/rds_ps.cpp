// SPDX-License-Identifier: MIT
// rds_ps.cpp - the PS from runs of its four segments.
#include "rds_ps.h"

namespace corvane_tools {
namespace {

constexpr uint16_t kPsSegmentMask = 0x0003;  // block B bits 1..0: PS segment

}  // namespace

char printable(uint8_t code)
{
	return code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '?';
}

std::optional<std::string> PsSegments::add(uint16_t b, uint16_t d)
{
	// Stations send the four segments in order, often each twice; taking only
	// runs 0-1-2-3 keeps a PS from being mixed with the one that follows it.
	const int segment = b & kPsSegmentMask;
	if (segment == 0)
		next_segment_ = 0;
	const bool same_again = next_segment_ > 0 && segment == next_segment_ - 1;
	if (segment != next_segment_ && !same_again) {
		next_segment_ = -1;
		return std::nullopt;
	}
	const size_t at = 2 * static_cast<size_t>(segment);
	chars_[at] = printable(static_cast<uint8_t>(d >> 8));
	chars_[at + 1] = printable(static_cast<uint8_t>(d & 0xFF));
	if (same_again)
		return std::nullopt;
	if (segment < kSegments - 1) {
		next_segment_ = segment + 1;
		return std::nullopt;
	}
	next_segment_ = -1;
	return std::string(chars_.data(), chars_.size());
}

}  // namespace corvane_tools
