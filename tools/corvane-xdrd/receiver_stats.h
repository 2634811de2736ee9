// SPDX-License-Identifier: MIT
// receiver_stats.h - what the stick's thread has seen of the receiver, for
// the metrics endpoint.
//
// The stick's thread writes after each poll, the endpoint's thread takes a
// copy when scraped; one short lock between them, never held over a call to
// the driver.
#ifndef CORVANE_XDRD_RECEIVER_STATS_H
#define CORVANE_XDRD_RECEIVER_STATS_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "corvane.h"
#include "rds_blocks.h"
#include "rds_text.h"

namespace corvane_xdrd {

using corvane_tools::kBlocks;
using corvane_tools::kErrorLevels;

struct ReceiverSnapshot {
	int32_t frequency_kHz = 0;
	// From the last report; none before the first.
	std::optional<uint8_t> rssi_dBuV;
	bool stereo = false;
	bool rds_synchronized = false;
	std::optional<uint16_t> pi;  // from the last block A with few errors
	// Unix time, seconds.
	std::optional<double> last_group_time_s;
	std::optional<double> radiotext_changed_time_s;
	uint64_t reports = 0;
	uint64_t groups = 0;                          // new groups (a poll result of 0)
	uint64_t blocks[kBlocks][kErrorLevels] = {};  // of those groups
	uint64_t read_errors = 0;
	uint64_t tunes = 0;
	// RdsText's station_ps() and ps_dynamic(); the RadioText is left out of
	// the labels, as it changes by design.
	std::string station_ps;
	bool ps_dynamic = false;
};

class ReceiverStats {
public:
	explicit ReceiverStats(int32_t kHz) { now_.frequency_kHz = kHz; }
	ReceiverStats(const ReceiverStats &) = delete;
	ReceiverStats &operator=(const ReceiverStats &) = delete;

	// A poll that brought a report: `result` is 0, CORVANE_RDS_REPEAT or
	// CORVANE_RDS_NOT_READY.
	void report(int32_t result, const corvane_reading &reading);
	void read_failed();
	// A client's tune, applied; the texts start again.
	void tuned(int32_t kHz);

	[[nodiscard]] ReceiverSnapshot snapshot() const;

private:
	mutable std::mutex mutex_;
	ReceiverSnapshot now_;
	RdsText text_;
};

}  // namespace corvane_xdrd

#endif
