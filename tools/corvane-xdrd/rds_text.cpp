// SPDX-License-Identifier: MIT
// rds_text.cpp - PS from groups 0A and 0B, RadioText from 2A and 2B.
#include "rds_text.h"

#include <utility>

namespace corvane_xdrd {
namespace {

constexpr int kBlockB = 1;
constexpr int kBlockC = 2;
constexpr int kBlockD = 3;
// Blocks corrected beyond this (3 to 5 bits, or not at all) are left out of
// the texts: a wrong character would stay on show until the next repeat.
constexpr int kMaxTextError = 1;

constexpr uint16_t kVersionB = 0x0800;       // block B bit 11: version B
constexpr uint16_t kGroupRadioText = 2;      // 2A, 2B: RadioText
constexpr uint16_t kRtSegmentMask = 0x000F;  // block B bits 3..0
constexpr uint16_t kRtFlag = 0x0010;         // block B bit 4: text A/B
constexpr char kRtEndMark = 0x0D;

using corvane_tools::printable;

}  // namespace

void RdsText::clear()
{
	*this = RdsText();
}

bool RdsText::add(const corvane_reading &group)
{
	if (group.err[kBlockB] > kMaxTextError || group.err[kBlockD] > kMaxTextError)
		return false;
	const uint16_t b = group.block[kBlockB];
	const uint16_t type = b >> corvane_tools::kGroupTypeShift;
	if (type == corvane_tools::kGroupBasicTuning) {
		if (auto ps = ps_segments_.add(b, group.block[kBlockD]))
			add_ps(std::move(*ps));
	} else if (type == kGroupRadioText)
		return add_radiotext(group);
	return false;
}

void RdsText::add_ps(std::string ps)
{
	const bool confirmed = ps == ps_;
	ps_ = std::move(ps);
	if (!confirmed || ps_dynamic_ || ps_ == station_ps_)
		return;
	if (station_ps_.empty()) {
		station_ps_ = ps_;
	} else {
		station_ps_.clear();
		ps_dynamic_ = true;
	}
}

bool RdsText::add_radiotext(const corvane_reading &group)
{
	const uint16_t b = group.block[kBlockB];
	const bool version_b = (b & kVersionB) != 0;
	if (!version_b && group.err[kBlockC] > kMaxTextError)
		return false;
	// A new A/B flag announces a new text: what was gathered is dropped.
	const int flag = (b & kRtFlag) ? 1 : 0;
	if (flag != rt_flag_) {
		rt_flag_ = flag;
		rt_chars_.fill(' ');
		rt_received_ = 0;
		rt_end_ = -1;
	}
	const int segment = b & kRtSegmentMask;
	// 2A carries four characters in C and D, 2B two in D (32 in all).
	const int width = version_b ? 2 : 4;
	uint8_t codes[4];
	int count = 0;
	if (!version_b) {
		codes[count++] = static_cast<uint8_t>(group.block[kBlockC] >> 8);
		codes[count++] = static_cast<uint8_t>(group.block[kBlockC] & 0xFF);
	}
	codes[count++] = static_cast<uint8_t>(group.block[kBlockD] >> 8);
	codes[count++] = static_cast<uint8_t>(group.block[kBlockD] & 0xFF);
	if (rt_end_ >= segment * width && rt_end_ < segment * width + count)
		rt_end_ = -1;  // this segment's end mark, unless it comes again
	for (int i = 0; i < count; ++i) {
		const int at = segment * width + i;
		if (codes[i] == kRtEndMark && (rt_end_ < 0 || at < rt_end_))
			rt_end_ = at;
		rt_chars_[at] = printable(codes[i]);
	}
	rt_received_ |= 1u << segment;

	const int length = rt_end_ >= 0 ? rt_end_ : kRtSegments * width;
	const int segments_needed = (length + width - 1) / width;
	const uint32_t needed = segments_needed >= 32 ? ~0u : (1u << segments_needed) - 1;
	if ((rt_received_ & needed) != needed || segments_needed == 0)
		return false;
	std::string text(rt_chars_.data(), static_cast<size_t>(length));
	text.erase(text.find_last_not_of(' ') + 1);
	if (text == radiotext_)
		return false;
	radiotext_ = text;
	return true;
}

}  // namespace corvane_xdrd
