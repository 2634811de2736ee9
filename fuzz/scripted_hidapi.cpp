// SPDX-License-Identifier: MIT
/*
 * scripted_hidapi.cpp - hidapi's C functions, answered from the fuzz input.
 */
#include "scripted_hidapi.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// hidapi leaves the handle opaque; this one only proves it is still open.
struct hid_device_ {
	uint32_t magic;
};

namespace fuzzhid {
namespace {

constexpr uint32_t kOpenMagic = 0x52414449;
// Bytes of a longer answer that the driver never reads; not zero, so that
// relying on them would show.
constexpr uint8_t kFillerByte = 0x5A;
constexpr int kFeatureReplyBytes = 2;  // the register, or the two versions
constexpr unsigned kMaxListedEntries = 400;

struct Script {
	ByteReader in;
	DeviceList list = DeviceList::OneReceiver;
	std::vector<Transfer> transfers;
	std::vector<Identifiers> listed;
	Counters counters;
	hid_device_info *outstanding_list = nullptr;
	const void *handle = nullptr;
};

Script script;

// Any result a hidapi call can give: mostly the full length, so that a short
// input still gets a receiver that answers, then every class of odd result.
int draw_result(ByteReader &in, int length)
{
	const uint8_t choice = in.u8();
	if (choice < 0x80)
		return length;
	const int low = choice & 0x0F;
	switch (choice >> 4) {
	case 0x8:
		return 0;
	case 0x9:
		return -1 - low;
	case 0xA:
		return length > 1 ? 1 + low % (length - 1) : 0;  // short
	case 0xB:
		return length + 1 + in.u16();  // longer than the buffer
	case 0xC:
		return INT_MAX - in.u8();  // near the top
	case 0xD:
		return INT_MIN + in.u8();
	case 0xE:
		return in.i32();  // anything
	default:
		return in.u8();  // any small count
	}
}

int clamp_length(size_t length)
{
	return static_cast<int>(std::min<size_t>(length, INT_MAX));
}

void record(Call call, int result, const unsigned char *data, size_t length)
{
	Transfer t{call, result, length, {}, true};
	std::memcpy(t.bytes.data(), data, std::min(length, t.bytes.size()));
	for (size_t i = 3; i < length; i++)
		t.tail_zero = t.tail_zero && data[i] == 0;
	script.transfers.push_back(t);
}

void check_handle(const hid_device *dev)
{
	expect(dev != nullptr && dev->magic == kOpenMagic, "a transfer on a handle that is open");
}

// A transfer's result, drawn once its handle is known to be open.
int draw_transfer_result(const hid_device *dev, size_t length)
{
	check_handle(dev);
	return draw_result(script.in, clamp_length(length));
}

// The bytes a result puts in the caller's buffer: a positive one's count, up
// to the length the caller passed.
size_t bytes_written(int result, size_t length)
{
	return result > 0 ? std::min(static_cast<size_t>(result), length) : 0;
}

wchar_t *new_wide(size_t length)
{
	auto *s = static_cast<wchar_t *>(calloc(length + 1, sizeof(wchar_t)));
	expect(s != nullptr, "memory for a device string");
	return s;
}

// Absent, empty, short with any wchar_t values (invalid code points and
// negative values too), very long, or plain text.
wchar_t *draw_string(ByteReader &in)
{
	switch (in.u8() % 5) {
	case 0:
		return nullptr;
	case 1:
		return new_wide(0);
	case 2: {
		const size_t length = in.u8() % 16;
		wchar_t *s = new_wide(length);
		for (size_t i = 0; i < length; i++)
			s[i] = static_cast<wchar_t>(in.u32());
		return s;
	}
	case 3: {
		const size_t length = 256 + 16 * static_cast<size_t>(in.u8());
		wchar_t *s = new_wide(length);
		for (size_t i = 0; i < length; i++)
			s[i] = static_cast<wchar_t>(L'A' + i % 26);
		return s;
	}
	default: {
		const size_t length = in.u8() % 32;
		wchar_t *s = new_wide(length);
		for (size_t i = 0; i < length; i++)
			s[i] = static_cast<wchar_t>(L' ' + in.u8() % 95);
		return s;
	}
	}
}

bool same_pair(Identifiers a, Identifiers b)
{
	return a.vendor_id == b.vendor_id && a.product_id == b.product_id;
}

// The driver's table of receivers, each identifier pair once, in its order.
const std::vector<Identifiers> &supported()
{
	static const std::vector<Identifiers> pairs = [] {
		const Identifiers rows[] = {
#define CORVANE_RECEIVER(vendor, product, name, rule_comment) {vendor, product},
#include "receivers.def"
#undef CORVANE_RECEIVER
		};
		std::vector<Identifiers> unique;
		for (const Identifiers &row : rows)
			if (std::none_of(unique.begin(), unique.end(),
					 [&](const Identifiers &seen) { return same_pair(seen, row); }))
				unique.push_back(row);
		return unique;
	}();
	return pairs;
}

// Mostly supported receivers; then pairs one bit away from one; then anything.
Identifiers draw_identifiers(ByteReader &in)
{
	const uint8_t choice = in.u8() % 8;
	if (choice < 5)
		return supported()[choice % supported().size()];
	if (choice == 5) {
		const Identifiers near = supported()[in.u8() % supported().size()];
		const uint32_t pair =
			((uint32_t{near.vendor_id} << 16) | near.product_id) ^ (1u << (in.u8() % 32));
		return {static_cast<uint16_t>(pair >> 16), static_cast<uint16_t>(pair & 0xFFFF)};
	}
	const uint16_t vendor = in.u16();
	return {vendor, in.u16()};
}

char *new_path(unsigned number)
{
	char *path = static_cast<char *>(malloc(32));
	expect(path != nullptr, "memory for a device path");
	snprintf(path, 32, "scripted:%u", number);
	return path;
}

hid_device_info *new_entry(Identifiers ids, unsigned number)
{
	auto *entry = static_cast<hid_device_info *>(calloc(1, sizeof(hid_device_info)));
	expect(entry != nullptr, "memory for a device entry");
	entry->path = new_path(number);
	entry->vendor_id = ids.vendor_id;
	entry->product_id = ids.product_id;
	entry->bus_type = HID_API_BUS_USB;
	return entry;
}

wchar_t *copy_wide(const wchar_t *text)
{
	wchar_t *s = new_wide(wcslen(text));
	wcscpy(s, text);
	return s;
}

hid_device_info *one_receiver()
{
	hid_device_info *entry = new_entry(supported()[0], 0);
	entry->manufacturer_string = copy_wide(L"Scripted");
	entry->product_string = copy_wide(L"FM receiver");
	entry->serial_number = copy_wide(L"0001");
	script.listed.push_back(supported()[0]);
	return entry;
}

hid_device_info *list_from_input(ByteReader &in)
{
	const unsigned count = in.u16() % (kMaxListedEntries + 1);
	hid_device_info *head = nullptr;
	hid_device_info **tail = &head;
	for (unsigned i = 0; i < count; i++) {
		const Identifiers ids = draw_identifiers(in);
		hid_device_info *entry = new_entry(ids, i);
		entry->manufacturer_string = draw_string(in);
		entry->product_string = draw_string(in);
		entry->serial_number = draw_string(in);
		script.listed.push_back(ids);
		*tail = entry;
		tail = &entry->next;
	}
	return head;
}

}  // namespace

void begin(const uint8_t *data, size_t size, DeviceList list)
{
	script.in = ByteReader(data, size);
	script.list = list;
	script.transfers.clear();
	script.transfers.reserve(2048);
	script.listed.clear();
	script.counters = Counters{};
	script.outstanding_list = nullptr;
	script.handle = nullptr;
}

ByteReader &input()
{
	return script.in;
}
const std::vector<Transfer> &transfers()
{
	return script.transfers;
}
void clear_transfers()
{
	script.transfers.clear();
}
const std::vector<Identifiers> &listed()
{
	return script.listed;
}
const Counters &counters()
{
	return script.counters;
}
const void *last_handle()
{
	return script.handle;
}

bool is_supported(Identifiers ids)
{
	return std::any_of(
		supported().begin(), supported().end(),
		[&](const Identifiers &row) { return same_pair(row, ids); });
}

}  // namespace fuzzhid

// Every target's set-up: the driver prints on standard output, and fuzzing
// goes faster without it.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	if (freopen("/dev/null", "w", stdout) == nullptr)
		fprintf(stderr, "fuzz: could not silence standard output\n");
	return 0;
}

using fuzzhid::Call;
using fuzzhid::expect;
using fuzzhid::script;

extern "C" {

struct hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
	expect(script.outstanding_list == nullptr, "the last list was freed before the next enumeration");
	script.counters.enumerations++;
	script.counters.enumerate_vendor = vendor_id;
	script.counters.enumerate_product = product_id;
	script.listed.clear();
	script.outstanding_list = script.list == fuzzhid::DeviceList::FromInput
					  ? fuzzhid::list_from_input(script.in)
					  : fuzzhid::one_receiver();
	return script.outstanding_list;
}

void hid_free_enumeration(struct hid_device_info *devs)
{
	expect(devs == script.outstanding_list, "the list freed is the one enumerated");
	script.counters.frees++;
	script.outstanding_list = nullptr;
	while (devs != nullptr) {
		hid_device_info *next = devs->next;
		free(devs->path);
		free(devs->serial_number);
		free(devs->manufacturer_string);
		free(devs->product_string);
		free(devs);
		devs = next;
	}
}

namespace fuzzhid {
namespace {

// An open that the input may refuse, as hid_open and hid_open_path share it.
hid_device *scripted_open()
{
	Counters &c = script.counters;
	c.opens++;
	c.open_failed = script.list == DeviceList::FromInput && (script.in.u8() & 3) == 3;
	if (c.open_failed)
		return nullptr;
	auto *dev = static_cast<hid_device *>(malloc(sizeof(hid_device)));
	expect(dev != nullptr, "memory for a handle");
	dev->magic = kOpenMagic;
	script.handle = dev;
	return dev;
}

}  // namespace
}  // namespace fuzzhid

hid_device *hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t *serial_number)
{
	fuzzhid::Counters &c = script.counters;
	c.opened = {vendor_id, product_id};
	c.open_had_serial = serial_number != nullptr;
	c.opened_entry = -1;
	return fuzzhid::scripted_open();
}

hid_device *hid_open_path(const char *path)
{
	fuzzhid::Counters &c = script.counters;
	c.opened_entry = -1;
	int position = 0;
	for (const hid_device_info *e = script.outstanding_list; e != nullptr && path != nullptr;
	     e = e->next, position++) {
		if (strcmp(e->path, path) == 0) {
			c.opened_entry = position;
			c.opened = {e->vendor_id, e->product_id};
			break;
		}
	}
	c.open_had_serial = false;
	return fuzzhid::scripted_open();
}

void hid_close(hid_device *dev)
{
	fuzzhid::check_handle(dev);
	script.counters.closes++;
	dev->magic = 0;
	free(dev);
}

int hid_get_feature_report(hid_device *dev, unsigned char *data, size_t length)
{
	const int result = fuzzhid::draw_transfer_result(dev, length);
	for (size_t i = 1; i < fuzzhid::bytes_written(result, length); i++)
		data[i] = i <= fuzzhid::kFeatureReplyBytes ? script.in.u8() : fuzzhid::kFillerByte;
	fuzzhid::record(Call::GetFeature, result, data, length);
	return result;
}

int hid_send_feature_report(hid_device *dev, const unsigned char *data, size_t length)
{
	const int result = fuzzhid::draw_transfer_result(dev, length);
	fuzzhid::record(Call::SendFeature, result, data, length);
	return result;
}

int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
	const int result = fuzzhid::draw_transfer_result(dev, length);
	for (size_t i = 0; i < fuzzhid::bytes_written(result, length); i++)
		data[i] = script.in.u8();
	fuzzhid::record(Call::Read, result, data, length);
	return result;
}

// The driver links it for the host binding's sliced wait; no target calls it.
int hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int)
{
	return hid_read(dev, data, length);
}

}  // extern "C"
