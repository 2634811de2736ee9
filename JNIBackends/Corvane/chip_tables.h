// SPDX-License-Identifier: MIT
// chip_tables.h - the bands, channel spacings and device types, one table
// each: the driver tunes and names the chip by them, and the tools and the
// simulator's configuration parse and check what people type by them.
#ifndef CORVANE_CHIP_TABLES_H
#define CORVANE_CHIP_TABLES_H

#include <cstdint>

#include "corvane.h"
#include "registers.h"

namespace corvane {

// A band: the name people type, corvane_start's code, and its edges.
struct Band {
	const char *name;    // "87.5-108", in MHz
	uint8_t code;        // CORVANE_BAND_*
	int32_t bottom_kHz;  // as corvane_start sets band_bottom and band_top
	int32_t top_kHz;
};
// The first is the chip's default, which an unknown code gets too.
inline constexpr Band kBands[] = {
	{"87.5-108", CORVANE_BAND_87500_TO_108000_KHZ, 87500, 108000},
	{"76-108", CORVANE_BAND_76000_TO_108000_KHZ, 76000, 108000},
	{"76-90", CORVANE_BAND_76000_TO_90000_KHZ, 76000, 90000},
};

// A channel spacing: the name people type (kHz), corvane_start's code, and
// the step between channels.
struct Spacing {
	const char *name;
	uint8_t code;  // CORVANE_SPACE_*
	int32_t kHz;
};
inline constexpr Spacing kSpacings[] = {
	{"200", CORVANE_SPACE_200KHZ, 200},
	{"100", CORVANE_SPACE_100KHZ, 100},
	{"50", CORVANE_SPACE_50KHZ, 50},
};
// What an unknown spacing code gets.
inline constexpr int32_t kDefaultSpacing_kHz = 100;

constexpr const Band &band_for_code(uint8_t code)
{
	for (const Band &b : kBands)
		if (b.code == code)
			return b;
	return kBands[0];
}

constexpr int32_t spacing_for_code(uint8_t code)
{
	for (const Spacing &s : kSpacings)
		if (s.code == code)
			return s.kHz;
	return kDefaultSpacing_kHz;
}

// Every band lies within these: the range a station can be put at.
constexpr int32_t lowest_band_kHz()
{
	int32_t lowest = kBands[0].bottom_kHz;
	for (const Band &b : kBands)
		lowest = b.bottom_kHz < lowest ? b.bottom_kHz : lowest;
	return lowest;
}
constexpr int32_t highest_band_kHz()
{
	int32_t highest = kBands[0].top_kHz;
	for (const Band &b : kBands)
		highest = b.top_kHz > highest ? b.top_kHz : highest;
	return highest;
}

// A device type (CHIPID's DEV field), its part's name, and what it can do.
struct DeviceType {
	const char *name;  // "Si4703"
	uint16_t code;
	bool has_rds;  // the part has an RDS decoder
};
inline constexpr DeviceType kDeviceTypes[] = {
	{"Si4700", DEV_SI4700, false},
	{"Si4702", DEV_SI4702, false},
	{"Si4701", DEV_SI4701, true},
	{"Si4703", DEV_SI4703, true},
};

// The type with this DEV code, or null for a code the table lacks.
constexpr const DeviceType *device_type_for_code(uint16_t code)
{
	for (const DeviceType &t : kDeviceTypes)
		if (t.code == code)
			return &t;
	return nullptr;
}

// The chip's identification, decoded from DEVICEID and CHIPID as the
// power-up reads them: the driver prints it and corvane-rds --diagnose
// judges it from this one decoding.
struct ChipIdentity {
	unsigned part;           // DEVICEID's PN
	unsigned manufacturer;   // DEVICEID's MFGID
	char revision;           // 'A' for revision 1
	uint16_t device;         // CHIPID's DEV
	unsigned firmware;       // CHIPID's FIRMWARE
	const DeviceType *type;  // null for a DEV code the table lacks

	constexpr bool known_part() const { return part == PN_SI470X && manufacturer == MFGID_SILICON_LABS; }
	constexpr const char *part_name() const { return part == PN_SI470X ? "Si4700/01/02/03" : "Unknown"; }
	constexpr const char *manufacturer_name() const
	{
		return manufacturer == MFGID_SILICON_LABS ? "Silicon Labs" : "Unknown";
	}
	constexpr const char *type_name() const { return type != nullptr ? type->name : "Unknown"; }
};

constexpr ChipIdentity identify_chip(uint16_t deviceid, uint16_t chipid)
{
	const auto device = static_cast<uint16_t>((chipid & CHIPID_DEV) >> CHIPID_DEV_SHIFT);
	return {static_cast<unsigned>((deviceid & DEVICEID_PN) >> DEVICEID_PN_SHIFT),
		static_cast<unsigned>(deviceid & DEVICEID_MFGID),
		static_cast<char>(0x40 + ((chipid & CHIPID_REV) >> CHIPID_REV_SHIFT)),
		device,
		static_cast<unsigned>(chipid & CHIPID_FIRMWARE),
		device_type_for_code(device)};
}

}  // namespace corvane

#endif  // CORVANE_CHIP_TABLES_H
