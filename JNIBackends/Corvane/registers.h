// SPDX-License-Identifier: MIT
/*
 * registers.h - the Si470x register map as the driver uses it: register
 * numbers, bit masks (prefixed by their register) and field shifts, and the
 * layouts of the stick's HID reports.
 */
#ifndef CORVANE_REGISTERS_H
#define CORVANE_REGISTERS_H

#include <cstdint>

namespace corvane {

// Register numbers, as in the chip's datasheet.
enum Register : int32_t {
	DEVICEID = 0,
	CHIPID = 1,
	POWERCFG = 2,
	CHANNEL = 3,
	SYSCONFIG1 = 4,
	SYSCONFIG2 = 5,
	SYSCONFIG3 = 6,
	TEST1 = 7,
	TEST2 = 8,
	BOOTCONFIG = 9,
	STATUSRSSI = 10,
	READCHAN = 11,
	RDSA = 12,
	RDSB = 13,
	RDSC = 14,
	RDSD = 15,
	REGISTER_COUNT = 16
};

constexpr uint16_t DEVICEID_PN = 0xF000;
constexpr int DEVICEID_PN_SHIFT = 12;
constexpr uint16_t DEVICEID_MFGID = 0x0FFF;

constexpr uint16_t CHIPID_REV = 0xFC00;
constexpr int CHIPID_REV_SHIFT = 10;
constexpr uint16_t CHIPID_DEV = 0x03C0;
constexpr int CHIPID_DEV_SHIFT = 6;
constexpr uint16_t CHIPID_FIRMWARE = 0x003F;

constexpr uint16_t POWERCFG_DMUTE = 0x4000;
constexpr uint16_t POWERCFG_RDSM = 0x0800;
constexpr uint16_t POWERCFG_SKMODE = 0x0400;
constexpr uint16_t POWERCFG_SEEKUP = 0x0200;
constexpr uint16_t POWERCFG_SEEK = 0x0100;
constexpr uint16_t POWERCFG_ENABLE = 0x0001;

constexpr uint16_t CHANNEL_TUNE = 0x8000;
constexpr uint16_t CHANNEL_KEPT = 0xFC00;  // bits kept when a new channel goes in
constexpr uint16_t CHANNEL_CHAN = 0x03FF;

constexpr uint16_t SYSCONFIG1_RDS = 0x1000;
constexpr uint16_t SYSCONFIG1_DE = 0x0800;

constexpr int SYSCONFIG2_SEEKTH_SHIFT = 8;
constexpr uint16_t SYSCONFIG2_BAND = 0x00C0;
constexpr int SYSCONFIG2_BAND_SHIFT = 6;
constexpr uint16_t SYSCONFIG2_SPACE = 0x0030;
constexpr int SYSCONFIG2_SPACE_SHIFT = 4;
constexpr uint16_t SYSCONFIG2_VOLUME = 0x000F;

constexpr int SYSCONFIG3_SKSNR_SHIFT = 4;

constexpr uint16_t STATUSRSSI_RDSR = 0x8000;
constexpr uint16_t STATUSRSSI_STC = 0x4000;
constexpr uint16_t STATUSRSSI_SFBL = 0x2000;
constexpr uint16_t STATUSRSSI_RDSS = 0x0800;
constexpr uint16_t STATUSRSSI_BLERA = 0x0600;
constexpr int STATUSRSSI_BLERA_SHIFT = 9;
constexpr uint16_t STATUSRSSI_ERRORS_OLD = 0x0E00;  // firmware below 13: any set = errors
constexpr uint16_t STATUSRSSI_ST = 0x0100;
constexpr uint16_t STATUSRSSI_RSSI = 0x00FF;

constexpr int READCHAN_BLERB_SHIFT = 14;
constexpr int READCHAN_BLERC_SHIFT = 12;
constexpr int READCHAN_BLERD_SHIFT = 10;
constexpr uint16_t BLER_LEVEL = 0x3;
constexpr uint16_t READCHAN_READCHAN = 0x03FF;

// Firmware from which BLERA..BLERD carry real error levels.
constexpr int32_t FIRMWARE_WITH_BLER = 13;

// HID reports.
constexpr int32_t REGISTER_REPORT_LENGTH = 17;  // ID, register high, low, zeros
constexpr int32_t RDS_REPORT_ID = 18;           // input: registers 10 to 15
constexpr int32_t RDS_REPORT_LENGTH = 13;
constexpr int32_t LED_REPORT_ID = 19;
constexpr int32_t LED_REPORT_LENGTH = 17;
constexpr uint8_t LED_COMMAND = 0x35;
constexpr int32_t SCRATCH_REPORT_ID = 20;
constexpr int32_t SCRATCH_REPORT_LENGTH = 64;

// A register in a report: high byte first, at any alignment.
inline uint16_t get_unaligned_be16(const uint8_t *p)
{
	return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline void put_unaligned_be16(uint16_t value, uint8_t *p)
{
	p[0] = static_cast<uint8_t>(value >> 8);
	p[1] = static_cast<uint8_t>(value & 0xFF);
}

// Identification values.
constexpr uint16_t PN_SI470X = 1;
constexpr uint16_t MFGID_SILICON_LABS = 0x242;
constexpr uint16_t DEV_SI4700 = 0;
constexpr uint16_t DEV_SI4702 = 1;
constexpr uint16_t DEV_SI4701 = 8;
constexpr uint16_t DEV_SI4703 = 9;

}  // namespace corvane

#endif  // CORVANE_REGISTERS_H
