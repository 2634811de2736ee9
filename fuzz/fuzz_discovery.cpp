// SPDX-License-Identifier: MIT
/*
 * fuzz_discovery.cpp - opening a receiver from any list of HID devices.
 *
 * Input: the index, then the three power-up codes, then the device list
 * (count, then identifiers and three strings per entry), the open's choice
 * and, when the open works, the answers to power-up.
 */
#include "corvane.h"
#include "corvane_internal.h"
#include "scripted_hidapi.h"

#include <cstring>

using fuzzhid::ByteReader;
using fuzzhid::expect;

namespace {

// Small positions mostly; past any list, negative, or any 32-bit value too.
int32_t draw_index(ByteReader &in)
{
	switch (in.u8() % 4) {
	case 0:
		return in.u8() % 8;
	case 1:
		return in.u16();
	case 2:
		return -1 - in.u8();
	default:
		return in.i32();
	}
}

// The entry at `index` among the supported ones, or null.
const fuzzhid::Identifiers *selected_entry(int32_t index)
{
	int32_t counter = 0;
	for (const fuzzhid::Identifiers &ids : fuzzhid::listed()) {
		if (!fuzzhid::is_supported(ids))
			continue;
		if (counter == index)
			return &ids;
		counter++;
	}
	return nullptr;
}

corvane_device caller_record;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzzhid::begin(data, size, fuzzhid::DeviceList::FromInput);
	ByteReader &in = fuzzhid::input();
	const int32_t index = draw_index(in);
	const uint8_t space = in.u8();
	const uint8_t band = in.u8();
	const uint8_t de_emphasis = in.u8();

	// Whatever the caller held before must survive a failed open.
	corvane_device *const held = &caller_record;
	corvane_device *dev = held;
	const int32_t ret = corvane_open(&dev, index);
	const fuzzhid::Counters &c = fuzzhid::counters();

	expect(ret == 0 || ret == -1 || ret == CORVANE_ERR_NOMEM, "corvane_open gives 0, -1 or -12");
	expect(c.enumerations == (ret == CORVANE_ERR_NOMEM ? 0 : 1), "one enumeration");
	expect(c.enumerate_vendor == 0 && c.enumerate_product == 0, "the enumeration lists every device");
	expect(c.frees == c.enumerations, "the list is freed exactly once");

	const fuzzhid::Identifiers *selected = selected_entry(index);
	if (ret != 0) {
		expect(dev == held, "a failed open leaves the caller's pointer");
		if (ret == -1)
			expect(selected == nullptr ? c.opens == 0 : c.opens == 1 && c.open_failed,
			       "-1: no receiver at the index, or it would not open");
		return 0;
	}

	expect(selected != nullptr && c.opens == 1 && !c.open_failed, "0: the receiver at the index opened");
	expect(c.opened_entry == selected - fuzzhid::listed().data(),
	       "the selected entry is opened by its path");
	expect(dev != held && dev->handle == fuzzhid::last_handle(), "the new record holds the handle");
	corvane_device blank;
	std::memset(&blank, 0, sizeof blank);
	blank.handle = dev->handle;
	// NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): every byte, padding too, as allocated
	expect(std::memcmp(dev, &blank, sizeof blank) == 0, "the new record is zero but for its handle");

	const int32_t started = corvane_start(dev, space, band, de_emphasis);
	expect(started == 0 || (started >= -5 && started <= -1), "corvane_start gives 0 or -1 to -5");
	corvane_close(dev);
	expect(c.closes == 1, "closing the record closes its handle");
	return 0;
}
