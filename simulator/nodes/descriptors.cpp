// SPDX-License-Identifier: MIT
// descriptors.cpp - the stick's USB and HID descriptors.
#include "descriptors.h"

#include <type_traits>

namespace corvane_sim::nodes {

namespace {

// Descriptor types and HID report items, by their names in the USB and HID
// class definitions.
constexpr uint8_t kDescriptorInterface = 0x04;
constexpr uint8_t kDescriptorEndpoint = 0x05;
constexpr uint8_t kClassHid = 0x03;
constexpr uint8_t kEndpointInterrupt = 0x03;
constexpr uint8_t kConfigBusPowered = 0x80;
constexpr uint8_t kMaxPower100mA = 50;  // in 2 mA units
constexpr uint16_t kUsb20 = 0x0200;
constexpr uint16_t kHid111 = 0x0111;
constexpr uint16_t kLanguageUsEnglish = 0x0409;
constexpr uint8_t kControlMaxPacket = 64;

// The low two bits of an item prefix give the size of its data, so 0x06 and 0x26 must be followed
// by two bytes, 0x09 or 0x75 by one, and 0xC0 by none.
constexpr uint8_t kItemUsagePage16 = 0x06;
constexpr uint8_t kItemUsage = 0x09;
constexpr uint8_t kItemCollection = 0xA1;
constexpr uint8_t kItemEndCollection = 0xC0;
constexpr uint8_t kItemLogicalMin = 0x15;
constexpr uint8_t kItemLogicalMax16 = 0x26;
constexpr uint8_t kItemReportSize = 0x75;
constexpr uint8_t kItemReportCount = 0x95;
constexpr uint8_t kItemReportId = 0x85;
constexpr uint8_t kItemInput = 0x81;
constexpr uint8_t kItemFeature = 0xB1;
constexpr uint8_t kCollectionApplication = 0x01;
constexpr uint8_t kMainDataVariable = 0x02;
constexpr uint16_t kVendorUsagePage = 0xFF00;

// A wide character's code point; wchar_t is signed here, the code point not.
uint32_t code_point(wchar_t c)
{
	return static_cast<std::make_unsigned_t<wchar_t>>(c);
}

void put16(Bytes &b, uint16_t v)
{
	// USB sends 16-bit fields low byte first, whatever the host's byte order: 0x0200 becomes 00
	// 02.
	b.push_back(static_cast<uint8_t>(v & 0xFF));
	b.push_back(static_cast<uint8_t>(v >> 8));
}

// One report of `length` bytes counting its ID.
void add_report(Bytes &d, uint8_t item, uint8_t id, int length)
{
	// The report count leaves out the ID byte, so a three-byte report declares two data bytes. The
	// usage is repeated here because a main item uses it up, while report size and logical range
	// carry over from the start of the descriptor.
	d.insert(d.end(), {kItemReportId, id, kItemReportCount, static_cast<uint8_t>(length - 1), kItemUsage,
			   id, item, kMainDataVariable});
}

Bytes make_report_descriptor()
{
	// These global items hold for each report added below. The logical maximum of 255 takes the
	// two-byte form because a single 0xFF would read as -1.
	Bytes d = {kItemUsagePage16,
		   kVendorUsagePage & 0xFF,
		   kVendorUsagePage >> 8,
		   kItemUsage,
		   0x01,
		   kItemCollection,
		   kCollectionApplication,
		   kItemLogicalMin,
		   0x00,
		   kItemLogicalMax16,
		   0xFF,
		   0x00,
		   kItemReportSize,
		   0x08};
	for (int id = 1; id <= kRegisterCount; ++id)
		add_report(d, kItemFeature, static_cast<uint8_t>(id), kShortFeatureLength);
	add_report(d, kItemInput, kRdsReportId, kRdsReportLength);
	add_report(d, kItemFeature, kLedReportId, kShortFeatureLength);
	add_report(d, kItemFeature, kScratchReportId, kScratchReportLength);
	d.push_back(kItemEndCollection);
	return d;
}

}  // namespace

const Bytes &report_descriptor()
{
	// Built on the first call and kept until the process ends, so callers may hold the reference.
	static const Bytes d = make_report_descriptor();
	return d;
}

Bytes device_descriptor(const AttachedDevice &device)
{
	// The length is written ahead of the fields, which must add up to 18 bytes.
	Bytes d = {18, kDescriptorDevice};
	put16(d, kUsb20);
	d.insert(d.end(), {0, 0, 0, kControlMaxPacket});
	put16(d, device.vid);
	put16(d, device.pid);
	put16(d, kReleaseBcd);
	d.push_back(device.manufacturer ? kManufacturer : 0);
	d.push_back(device.product ? kProduct : 0);
	d.push_back(device.serial ? kSerial : 0);
	d.push_back(1);  // one configuration
	return d;
}

Bytes configuration_descriptor()
{
	// The total is fixed by hand and must follow any change to the parts. Their order and sizes
	// matter elsewhere too: the FunctionFS front-end skips the first 9 bytes and cuts the HID
	// descriptor out at offset 18.
	constexpr uint16_t kTotalLength = 9 + 9 + 9 + 7;
	Bytes d = {9, kDescriptorConfiguration};
	put16(d, kTotalLength);
	d.insert(d.end(), {1, kConfigurationValue, 0, kConfigBusPowered, kMaxPower100mA});
	d.insert(d.end(), {9, kDescriptorInterface, kInterfaceNumber, 0, 1, kClassHid, 0, 0, 0});
	d.insert(d.end(), {9, kDescriptorHid});
	put16(d, kHid111);
	d.insert(d.end(), {0, 1, kDescriptorReport});
	// Taken from the real descriptor, so that adding a report there keeps the length announced
	// here right.
	put16(d, static_cast<uint16_t>(report_descriptor().size()));
	d.insert(d.end(), {7, kDescriptorEndpoint, kInterruptInEndpoint, kEndpointInterrupt});
	put16(d, kInterruptMaxPacket);
	d.push_back(kInterruptInterval_ms);
	return d;
}

Bytes usb_descriptors(const AttachedDevice &device)
{
	Bytes d = device_descriptor(device);
	const Bytes c = configuration_descriptor();
	d.insert(d.end(), c.begin(), c.end());
	return d;
}

Bytes string_descriptor(const AttachedDevice &device, uint8_t index)
{
	const std::optional<std::wstring> *text = nullptr;
	switch (index) {
	case kLanguages: {
		Bytes d = {4, kDescriptorString};
		put16(d, kLanguageUsEnglish);
		return d;
	}
	case kManufacturer:
		text = &device.manufacturer;
		break;
	case kProduct:
		text = &device.product;
		break;
	case kSerial:
		text = &device.serial;
		break;
	default:
		return {};
	}
	// Only an absent text gives no descriptor; one that is present but empty gives the two header
	// bytes.
	if (!*text)
		return {};
	// The length byte stays 0 until the text is in, as the loop may stop early.
	Bytes d = {0, kDescriptorString};
	for (wchar_t c : **text) {
		// UTF-16; characters beyond the first plane go as surrogate pairs.
		const uint32_t cp = code_point(c);
		// A descriptor's length is one byte: the text ends before the
		// character that does not fit.
		if (d.size() + (cp >= 0x10000 ? 4 : 2) > 255)
			break;
		// U+1F600 leaves 0xF600 after the subtraction: the top ten bits give D83D, the low ten
		// DE00.
		if (cp >= 0x10000) {
			put16(d, static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
			put16(d, static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
		} else {
			put16(d, static_cast<uint16_t>(cp));
		}
	}
	d[0] = static_cast<uint8_t>(d.size());
	return d;
}

std::string utf8(const std::wstring &text)
{
	std::string out;
	for (wchar_t c : text) {
		// The code point's size picks one to four bytes, the first marking how many follow: U+00E9
		// becomes C3 A9, U+1F600 becomes F0 9F 98 80.
		const uint32_t cp = code_point(c);
		if (cp < 0x80) {
			out.push_back(static_cast<char>(cp));
		} else if (cp < 0x800) {
			out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
			out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
		} else if (cp < 0x10000) {
			out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
			out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
			out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
		} else {
			out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
			out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
			out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
			out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
		}
	}
	return out;
}

}  // namespace corvane_sim::nodes
