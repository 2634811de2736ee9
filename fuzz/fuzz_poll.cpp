// SPDX-License-Identifier: MIT
/*
 * fuzz_poll.cpp - the RDS poll against any report the receiver can send.
 *
 * Input: the three power-up codes, the answers to power-up (so any firmware
 * number), a choice byte that, when odd, is followed by a whole register
 * shadow, then polls until the input ends; each poll reads one input report
 * of any count and bytes, and the writes that end a tune or seek get any
 * results.
 */
#include "corvane.h"
#include "corvane_internal.h"
#include "registers.h"
#include "scripted_hidapi.h"

#include <climits>
#include <cstring>

using namespace corvane;
using fuzzhid::Call;
using fuzzhid::expect;
using fuzzhid::Transfer;

namespace {

constexpr unsigned char kCanary = 0xA5;

// The driver remembers the last group process-wide, across inputs; so does
// this copy of it.
uint16_t last_group[4];

// -(n + 90) for every count where that has a 32-bit value, INT32_MIN beyond.
int64_t wrong_count_result(int count)
{
	const int64_t result = -(static_cast<int64_t>(count) + 90);
	return result < INT32_MIN ? INT32_MIN : result;
}

bool is_start_result(int32_t ret)
{
	return ret == 0 || (ret >= -5 && ret <= -1);
}

void expect_untouched(const corvane_device *dev, const uint16_t *shadow_before,
		      const corvane_reading &reading, const corvane_reading &canary)
{
	// NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): every byte, padding too, as the canary filled it
	expect(std::memcmp(&reading, &canary, sizeof reading) == 0, "a failed poll leaves the reading alone");
	expect(std::memcmp(dev->registers, shadow_before, sizeof dev->registers) == 0,
	       "a failed poll leaves the shadow alone");
}

void expect_reading_decoded(const corvane_device *dev, const corvane_reading &reading)
{
	const uint16_t *regs = dev->registers;
	const uint16_t status = regs[STATUSRSSI];
	const uint16_t readchan = regs[READCHAN];
	for (int i = 0; i < 4; i++) {
		expect(reading.block[i] == regs[RDSA + i], "the blocks are the report's");
		expect(reading.err[i] >= 0 && reading.err[i] <= 3, "error levels are 0 to 3");
		// Older firmware has one error flag for the whole group.
		if (dev->firmware < FIRMWARE_WITH_BLER)
			expect(reading.err[i] == reading.err[0],
			       "one error level for all blocks below firmware 13");
	}
	expect(reading.rds_synchronized == ((status & STATUSRSSI_RDSS) ? 1 : 0),
	       "rds_synchronized is 0 or 1, from RDSS");
	expect(reading.stereo == ((status & STATUSRSSI_ST) ? 1 : 0), "stereo is 0 or 1, from ST");
	expect(reading.rssi == (status & STATUSRSSI_RSSI), "rssi is RSSI");
	expect(reading.frequency == dev->band_bottom + dev->spacing * (readchan & READCHAN_READCHAN),
	       "the frequency is READCHAN's");
}

// A report showing STC or SF/BL ends the seek, then the tune.
void expect_end_of_tune(const corvane_device *dev, const uint16_t *before, const std::vector<Transfer> &t)
{
	const uint16_t status = dev->registers[STATUSRSSI];
	if (!(status & (STATUSRSSI_STC | STATUSRSSI_SFBL))) {
		expect(t.size() == 1, "no write while no tune or seek has ended");
		expect(dev->registers[POWERCFG] == before[POWERCFG] &&
			       dev->registers[CHANNEL] == before[CHANNEL],
		       "POWERCFG and CHANNEL stay while no tune or seek has ended");
		return;
	}
	const auto powercfg = static_cast<uint16_t>(before[POWERCFG] & ~POWERCFG_SEEK);
	const auto channel = static_cast<uint16_t>(before[CHANNEL] & ~CHANNEL_TUNE);
	expect(t.size() == 3, "an ended tune or seek writes two registers, whatever their results");
	expect(t[1].call == Call::SendFeature && t[1].report_id() == POWERCFG + 1 && t[1].value() == powercfg,
	       "POWERCFG goes out with SEEK clear");
	expect(t[2].call == Call::SendFeature && t[2].report_id() == CHANNEL + 1 && t[2].value() == channel,
	       "then CHANNEL with TUNE clear");
	expect(dev->registers[POWERCFG] == powercfg && dev->registers[CHANNEL] == channel,
	       "the shadow keeps the cleared bits");
}

int32_t expected_group_result(uint16_t status, const corvane_reading &reading)
{
	if (!(status & STATUSRSSI_RDSR))
		return CORVANE_RDS_NOT_READY;
	if (std::memcmp(reading.block, last_group, sizeof last_group) == 0)
		return CORVANE_RDS_REPEAT;
	std::memcpy(last_group, reading.block, sizeof last_group);
	return 0;
}

void poll_once(corvane_device *dev, bool powered_up)
{
	corvane_reading reading;
	std::memset(&reading, kCanary, sizeof reading);
	const corvane_reading canary = reading;
	uint16_t before[REGISTER_COUNT];
	std::memcpy(before, dev->registers, sizeof before);

	fuzzhid::clear_transfers();
	const int32_t ret = corvane_read_rds(dev, &reading);
	const std::vector<Transfer> &t = fuzzhid::transfers();

	if (!powered_up) {
		expect(ret == CORVANE_ERR_NODEV && t.empty(), "a record that did not power up is refused");
		expect_untouched(dev, before, reading, canary);
		return;
	}
	expect(!t.empty() && t[0].call == Call::Read && t[0].length == RDS_REPORT_LENGTH,
	       "a poll reads one 13-byte report first");
	const int count = t[0].result;
	if (count != RDS_REPORT_LENGTH) {
		const int64_t expected = count < 0 ? int64_t{CORVANE_ERR_XFER} : wrong_count_result(count);
		expect(ret == expected, "a failed read gives -22, a wrong count n gives -(n + 90)");
		expect(t.size() == 1, "a failed read is all the poll does");
		expect_untouched(dev, before, reading, canary);
		return;
	}

	for (int i = 0; i < RDSD - STATUSRSSI + 1; i++) {
		const auto sent = static_cast<uint16_t>((t[0].bytes[1 + 2 * i] << 8) | t[0].bytes[2 + 2 * i]);
		expect(dev->registers[STATUSRSSI + i] == sent, "registers 10 to 15 come from the report");
	}
	for (int reg = DEVICEID; reg < STATUSRSSI; reg++)
		if (reg != POWERCFG && reg != CHANNEL)
			expect(dev->registers[reg] == before[reg], "the poll changes no other register");
	expect_reading_decoded(dev, reading);
	expect_end_of_tune(dev, before, t);
	expect(ret == expected_group_result(dev->registers[STATUSRSSI], reading),
	       "0 for a new group, -5 for a repeat, -3 for none");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzzhid::begin(data, size, fuzzhid::DeviceList::OneReceiver);
	fuzzhid::ByteReader &in = fuzzhid::input();

	corvane_device *dev = nullptr;
	expect(corvane_open(&dev, 0) == 0, "the one receiver opens");
	const uint8_t space = in.u8();
	const uint8_t band = in.u8();
	const uint8_t de_emphasis = in.u8();
	const int32_t started = corvane_start(dev, space, band, de_emphasis);
	expect(is_start_result(started), "corvane_start gives 0 or -1 to -5");

	if (in.u8() & 1)
		for (uint16_t &reg : dev->registers)
			reg = in.u16();

	// Every poll of a started record reads at least one byte, so this ends.
	do
		poll_once(dev, started == 0);
	while (started == 0 && !in.empty());

	corvane_close(dev);
	expect(fuzzhid::counters().closes == 1, "the handle is closed once");
	return 0;
}
