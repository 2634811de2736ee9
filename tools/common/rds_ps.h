// SPDX-License-Identifier: MIT
// rds_ps.h - a station's PS put together from the segments of its 0A and 0B
// groups, for corvane-rds's scan and corvane-xdrd's clients alike.
#ifndef CORVANE_TOOLS_RDS_PS_H
#define CORVANE_TOOLS_RDS_PS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane_tools {

constexpr int kGroupTypeShift = 12;        // block B bits 15..12: group type
constexpr uint16_t kGroupBasicTuning = 0;  // 0A and 0B carry the PS

// What a station sends as text, shown safely: outside printable ASCII, '?'.
char printable(uint8_t code);

class PsSegments {
public:
	// Blocks B and D of a group of type 0A or 0B, both good enough to show.
	// The whole PS (8 characters) when this segment ended a run.
	std::optional<std::string> add(uint16_t b, uint16_t d);

private:
	static constexpr int kSegments = 4;

	std::array<char, static_cast<size_t>(2 * kSegments)> chars_{};
	int next_segment_ = -1;  // -1: waiting for segment 0
};

}  // namespace corvane_tools

#endif
