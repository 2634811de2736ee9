// SPDX-License-Identifier: MIT
// listening.h - what some seconds on one channel bring, for --scan and
// --diagnose.
#ifndef CORVANE_RDS_LISTENING_H
#define CORVANE_RDS_LISTENING_H

#include <cstdint>
#include <string>

#include "corvane.h"
#include "receiver.h"
#include "station.h"

namespace corvane_rds {

struct Heard {
	explicit Heard(int max_error) : text(max_error) {}

	void add(int32_t result, const corvane_reading &reading);

	unsigned mean_rssi() const
	{
		return reports ? static_cast<unsigned>((rssi_sum + reports / 2) / reports) : 0;
	}
	bool mostly_stereo() const { return 2 * stereo > reports; }
	// The PI in hex, or empty.
	std::string pi_text() const;

	uint64_t reports = 0;
	uint64_t rssi_sum = 0;
	uint64_t synchronized = 0;
	uint64_t stereo = 0;
	uint64_t groups = 0;
	uint64_t clean_groups = 0;
	StationText text;
};

// Polls for `seconds`, handing each report to heard under the output lock;
// with until_named, only until the station's PI and PS are complete. False
// if the receiver failed.
bool listen(RdsReceiver &receiver, double seconds, Heard &heard, bool until_named, std::string &error);

// A report from the channel just tuned to; reports queued before the tune
// (the libusb backend keeps a few) still carry the channel before. False if
// the receiver failed.
bool reading_at(RdsReceiver &receiver, int32_t kHz, corvane_reading &reading, std::string &error);

}  // namespace corvane_rds

#endif
