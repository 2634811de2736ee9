// SPDX-License-Identifier: MIT
// rds_text.h - the PS and RadioText a station sends now, put together from
// its groups as they come.
//
// corvane-rds's StationText answers a different question (the PS heard most
// over a whole capture); a service that runs for weeks must follow the text
// the station sends at the moment, and RadioText besides.
#ifndef CORVANE_XDRD_RDS_TEXT_H
#define CORVANE_XDRD_RDS_TEXT_H

#include <array>
#include <cstdint>
#include <string>

#include "corvane.h"
#include "rds_ps.h"

namespace corvane_xdrd {

class RdsText {
public:
	// One new group. Returns true when it completed a RadioText different
	// from the one before.
	bool add(const corvane_reading &group);
	// Forget everything: another station may be on the channel.
	void clear();

	// The last whole PS, 8 characters; empty until one came. Characters
	// outside printable ASCII show as '?'.
	[[nodiscard]] const std::string &ps() const { return ps_; }
	// The station's name, for a label: the first PS put together the same
	// twice in a row (so that two texts' segments are never taken for one),
	// empty before. Once another PS comes twice in a row the station's PS
	// changes, and the name is empty until the next clear: a label that
	// followed it would make a new series with every change.
	[[nodiscard]] const std::string &station_ps() const { return station_ps_; }
	[[nodiscard]] bool ps_dynamic() const { return ps_dynamic_; }
	// The last whole RadioText, without its end mark and trailing spaces.
	[[nodiscard]] const std::string &radiotext() const { return radiotext_; }

private:
	static constexpr int kRtSegments = 16;

	bool add_radiotext(const corvane_reading &group);

	void add_ps(std::string ps);

	corvane_tools::PsSegments ps_segments_;
	std::string ps_;
	std::string station_ps_;
	bool ps_dynamic_ = false;

	std::array<char, static_cast<size_t>(4 * kRtSegments)> rt_chars_{};
	uint32_t rt_received_ = 0;  // one bit per segment
	int rt_end_ = -1;           // index of the end mark, -1: none seen
	int rt_flag_ = -1;          // the A/B flag of the text being gathered
	std::string radiotext_;
};

}  // namespace corvane_xdrd

#endif
