// SPDX-License-Identifier: MIT
/*
 * scripted_hidapi.h - a hidapi whose every answer comes from the fuzz input,
 * and the record of what the driver asked of it.
 *
 * The simulated receiver models a sane chip; this one returns whatever the
 * input says: any result from INT_MIN to INT_MAX, any reply bytes, any device
 * list. It never writes past the length the driver passes, so a buffer the
 * driver made too small for the length it claims shows up under
 * AddressSanitizer.
 *
 * How one call reads the input:
 *   result       one choice byte (see draw_result in scripted_hidapi.cpp);
 *                0 is success with the full length
 *   get          after a positive result, the two reply bytes after the
 *                report ID (byte 0 keeps the ID the driver set)
 *   read         after a positive result, every byte of the report
 *   enumerate    a count, then per entry an identifier choice and three
 *                string choices (only with DeviceList::FromInput)
 *   open         one byte, failing when its low two bits are both set (only
 *                with DeviceList::FromInput; otherwise open always works)
 */
#ifndef CORVANE_FUZZ_SCRIPTED_HIDAPI_H
#define CORVANE_FUZZ_SCRIPTED_HIDAPI_H

#include "byte_reader.h"
#include "expect.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzhid {

// Where hid_enumerate takes its list from.
enum class DeviceList {
	OneReceiver,  // a single supported receiver, for targets that need it open
	FromInput,    // any list, drawn from the input
};

enum class Call { GetFeature, SendFeature, Read };

// One transfer the driver made.
struct Transfer {
	Call call;
	int result;     // what the scripted hidapi returned
	size_t length;  // the length the driver passed
	// The buffer's first bytes: as sent, or as left after a get or read.
	std::array<uint8_t, 17> bytes;
	// Every byte after the first three is zero (reading them all also shows
	// a length longer than the driver's buffer).
	bool tail_zero;

	uint8_t report_id() const { return bytes[0]; }
	// Bytes 1 and 2: the register a register report carries.
	uint16_t value() const { return static_cast<uint16_t>((bytes[1] << 8) | bytes[2]); }
};

struct Identifiers {
	uint16_t vendor_id;
	uint16_t product_id;
};

struct Counters {
	int enumerations = 0;
	int frees = 0;
	int opens = 0;  // calls of hid_open and hid_open_path, failed ones included
	int closes = 0;
	unsigned enumerate_vendor = 0;
	unsigned enumerate_product = 0;
	Identifiers opened{};  // the pair of the last hid_open
	bool open_had_serial = false;
	// The position in the outstanding list of the path the last
	// hid_open_path was given (-1: not in it, or hid_open was called).
	int opened_entry = -1;
	bool open_failed = false;
};

// Starts a run on a new input; forgets the transfers and counters of the last.
void begin(const uint8_t *data, size_t size, DeviceList list);

ByteReader &input();
const std::vector<Transfer> &transfers();
void clear_transfers();
// The identifiers of the last list hid_enumerate returned, in its order.
const std::vector<Identifiers> &listed();
const Counters &counters();
// The handle of the last successful open, or null.
const void *last_handle();

// Whether the pair is in the driver's table of supported receivers.
bool is_supported(Identifiers ids);

}  // namespace fuzzhid

#endif  // CORVANE_FUZZ_SCRIPTED_HIDAPI_H
