// SPDX-License-Identifier: MIT
/*
 * fuzz_tuning.cpp - tuning, seeking and power-up again, in any order, over
 * any register shadow and any answers from the receiver.
 *
 * Input: the first power-up's three codes and its answers, then operations
 * until the input ends, each an operation byte, its arguments and the
 * answers to its transfers.
 */
#include "corvane.h"
#include "corvane_internal.h"
#include "registers.h"
#include "scripted_hidapi.h"

#include <cstring>

using namespace corvane;
using fuzzhid::ByteReader;
using fuzzhid::Call;
using fuzzhid::expect;
using fuzzhid::Transfer;

namespace {

// The driver's wait for STC gives up after this many status reads.
constexpr size_t kStatusReadLimit = 1000;
// Negative, so it cannot pass for a frequency computed from the bands, which start at 76000 or
// higher; finding it unchanged proves that get_freq's output was not written.
constexpr int32_t kCanaryFrequency = -777;

// What a successful power-up set, kept here to check the record against.
// The codes and their bands are written out as the chip defines them rather
// than taken from the driver's chip tables, so that a slip in those tables
// shows here.
struct Band {
	// Set by the first power-up that succeeds and not cleared afterwards: a later corvane_start
	// that fails leaves the earlier band in force.
	bool powered_up = false;
	// Zero until a power-up succeeds, and expect_band holds the record to these zeros too.
	// set_freq divides by the spacing, so it must test powered_up first.
	int32_t spacing = 0;
	int32_t bottom = 0;
	int32_t top = 0;
};

// Codes without a case of their own fall to 100 spacing and the 87500 to 108000 band. For example,
// space 2 with band 1 gives steps of 50 from 76000 to 108000.
Band band_for(uint8_t space, uint8_t band)
{
	Band b;
	b.powered_up = true;
	b.spacing = space == 0 ? 200 : space == 2 ? 50 : 100;
	b.bottom = band == 1 || band == 2 ? 76000 : 87500;
	b.top = band == 2 ? 90000 : 108000;
	return b;
}

// Only a negative result counts as a failure; a count of zero or a short one is a success here.
int32_t transfer_result(const Transfer &t)
{
	return t.result < 0 ? CORVANE_ERR_XFER : 0;
}

// Register n travels as report n + 1. tail_zero covers the bytes from index 3 on, after the report
// number and the 16-bit value.
bool is_register_write(const Transfer &t, int reg)
{
	return t.call == Call::SendFeature && t.report_id() == reg + 1 &&
	       t.length == REGISTER_REPORT_LENGTH && t.tail_zero;
}

bool is_register_read(const Transfer &t, int reg)
{
	return t.call == Call::GetFeature && t.report_id() == reg + 1 && t.length == REGISTER_REPORT_LENGTH;
}

void expect_band(const corvane_device *dev, const Band &band)
{
	expect(dev->spacing == band.spacing && dev->band_bottom == band.bottom && dev->band_top == band.top,
	       "spacing and band are those of the last successful power-up");
}

void start(corvane_device *dev, Band &band, ByteReader &in)
{
	// The codes are drawn in separate statements because C++ leaves the order of evaluating call
	// arguments open, and a saved input must keep its meaning.
	const uint8_t space = in.u8();
	const uint8_t band_code = in.u8();
	const uint8_t de_emphasis = in.u8();
	const int32_t ret = corvane_start(dev, space, band_code, de_emphasis);
	expect(ret == 0 || (ret >= -5 && ret <= -1), "corvane_start gives 0 or -1 to -5");
	// The expected band is replaced only on success, so that after a failure expect_band checks
	// that the record still has its former values.
	if (ret == 0) {
		band = band_for(space, band_code);
		expect(dev->firmware == (dev->registers[CHIPID] & CHIPID_FIRMWARE), "firmware is CHIPID's");
	}
	expect_band(dev, band);
}

// In and around the band mostly, so that both edges are met; any 32-bit
// value otherwise.
int32_t draw_frequency(ByteReader &in, const Band &band)
{
	if (in.u8() & 1)
		return in.i32();
	const int64_t bottom = band.powered_up ? band.bottom : 87500;
	const int64_t span = (band.powered_up ? band.top : 108000) - bottom;
	constexpr int64_t kMargin = 1000;
	// For 87500 to 108000 the span is 20500, so the draw modulo 22501 gives 86500 to 109000, both
	// ends included. A draw of 1000 lands on the bottom edge.
	return static_cast<int32_t>(bottom - kMargin + in.u16() % (span + 2 * kMargin + 1));
}

// 0, 1 and 2 mostly; any 32-bit value now and then.
int32_t draw_flag(ByteReader &in)
{
	const uint8_t choice = in.u8();
	// The 240 choices below 0xF0 divide evenly among 0, 1 and 2; the other 16 take four more
	// bytes.
	return choice < 0xF0 ? choice % 3 : in.i32();
}

void set_freq(corvane_device *dev, const Band &band, ByteReader &in)
{
	const int32_t freq = draw_frequency(in, band);
	// Taken before the call, since the driver rewrites CHANNEL in the shadow.
	const uint16_t channel_before = dev->registers[CHANNEL];
	fuzzhid::clear_transfers();
	const int32_t ret = corvane_set_freq(dev, freq);
	const std::vector<Transfer> &t = fuzzhid::transfers();

	// This comes before the range test: without a power-up even an out-of-band frequency must give
	// CORVANE_ERR_NODEV.
	if (!band.powered_up) {
		expect(ret == CORVANE_ERR_NODEV && t.empty(), "no tuning before power-up");
		return;
	}
	if (freq < band.bottom || freq > band.top) {
		expect(ret == CORVANE_ERR_RANGE && t.empty(),
		       "a frequency outside the band is refused unsent");
		expect(dev->registers[CHANNEL] == channel_before, "a refused frequency leaves CHANNEL");
		return;
	}

	// The division rounds down to the channel below: 98150 in a band from 87500 with spacing 100
	// gives 10650 / 100 = 106, which is 98100. The widest case, 32000 / 50 = 640, still fits in
	// CHAN.
	const int64_t channel = (static_cast<int64_t>(freq) - band.bottom) / band.spacing;
	expect(channel >= 0 && channel <= CHANNEL_CHAN, "an in-band frequency gives a 10-bit channel");
	const auto tuning = static_cast<uint16_t>((channel_before & CHANNEL_KEPT) | channel | CHANNEL_TUNE);
	expect(!t.empty() && is_register_write(t[0], CHANNEL) && t[0].value() == tuning,
	       "CHANNEL goes out with TUNE, the bits above CHAN kept and the channel in CHAN");
	if (t[0].result < 0) {
		expect(ret == CORVANE_ERR_XFER && t.size() == 1,
		       "a failed first write ends the tune at once");
		expect(dev->registers[CHANNEL] == tuning, "with TUNE still set in the shadow");
		return;
	}

	// The wait: status reads until STC, a failed read or the limit.
	const size_t reads = t.size() - 2;
	// Everything between the first and last transfers is a status read. The size is tested first
	// because the unsigned subtraction above wraps round for a single transfer.
	expect(t.size() >= 3 && reads <= kStatusReadLimit, "at least one status read, at most the limit");
	for (size_t i = 1; i <= reads; i++) {
		expect(is_register_read(t[i], STATUSRSSI), "the wait reads STATUSRSSI only");
		// Comparing both ways catches a wait that stops early as well as one that runs on: if STC
		// first shows in read 3, read 3 must be the last.
		const bool ends = t[i].result < 0 || (t[i].value() & STATUSRSSI_STC) || i == kStatusReadLimit;
		expect(ends == (i == reads), "the wait ends at STC, at a failed read or at the limit");
	}
	const Transfer &last = t.back();
	const auto tuned = static_cast<uint16_t>(tuning & ~CHANNEL_TUNE);
	expect(is_register_write(last, CHANNEL) && last.value() == tuned,
	       "then CHANNEL goes out with TUNE clear");
	expect(!(dev->registers[CHANNEL] & CHANNEL_TUNE) && dev->registers[CHANNEL] == tuned,
	       "the shadow ends with TUNE clear");
	// A failed status read or a wait that reached the limit does not show in the result; TUNE is
	// cleared all the same, and only that last write decides.
	expect(ret == transfer_result(last), "the result is the final write's");
}

void get_freq(corvane_device *dev, const Band &band)
{
	int32_t freq = kCanaryFrequency;
	fuzzhid::clear_transfers();
	const int32_t ret = corvane_get_freq(dev, &freq);
	const std::vector<Transfer> &t = fuzzhid::transfers();
	if (!band.powered_up) {
		expect(ret == CORVANE_ERR_NODEV && t.empty() && freq == kCanaryFrequency,
		       "no frequency before power-up");
		return;
	}
	expect(t.size() == 1 && is_register_read(t[0], READCHAN), "one READCHAN read");
	expect(ret == transfer_result(t[0]), "the result is the read's");
	if (t[0].result >= 0)
		expect(dev->registers[READCHAN] == t[0].value(), "a read READCHAN lands in the shadow");
	// This holds after a failed read too, when the frequency comes from whatever the shadow has.
	// READCHAN 106 with spacing 100 from 87500 gives 98100.
	expect(freq == band.bottom + band.spacing * (dev->registers[READCHAN] & READCHAN_READCHAN),
	       "the frequency is that of the shadow's READCHAN");
}

void start_seek(corvane_device *dev, const Band &band, ByteReader &in)
{
	const int32_t wrap = draw_flag(in);
	const int32_t up = draw_flag(in);
	const uint16_t before = dev->registers[POWERCFG];
	fuzzhid::clear_transfers();
	const int32_t ret = corvane_start_seek(dev, wrap, up);
	const std::vector<Transfer> &t = fuzzhid::transfers();
	if (!band.powered_up) {
		expect(ret == CORVANE_ERR_NODEV && t.empty() && dev->registers[POWERCFG] == before,
		       "no seek before power-up");
		return;
	}
	// Only exactly 1 counts as yes for wrap and up; 2 or a negative value acts as 0. Wrapping
	// clears SKMODE, while seeking up sets SEEKUP.
	auto expected = static_cast<uint16_t>(before | POWERCFG_SEEK);
	expected =
		static_cast<uint16_t>(wrap == 1 ? expected & ~POWERCFG_SKMODE : expected | POWERCFG_SKMODE);
	expected = static_cast<uint16_t>(up == 1 ? expected | POWERCFG_SEEKUP : expected & ~POWERCFG_SEEKUP);
	// Checked whatever the write's result, so a failed write still leaves SEEK set in the shadow.
	expect(dev->registers[POWERCFG] == expected, "SEEK set, SKMODE and SEEKUP from wrap and up");
	expect(t.size() == 1 && is_register_write(t[0], POWERCFG) && t[0].value() == expected,
	       "POWERCFG goes out as the shadow holds it");
	expect(ret == transfer_result(t[0]), "the result is the write's");
}

// Takes no Band: the LED report must go out whether or not the receiver has powered up.
void set_led(corvane_device *dev, ByteReader &in)
{
	const uint8_t state = in.u8();
	fuzzhid::clear_transfers();
	const int32_t ret = corvane_set_led_state(dev, state);
	const std::vector<Transfer> &t = fuzzhid::transfers();
	expect(t.size() == 1 && t[0].call == Call::SendFeature && t[0].length == LED_REPORT_LENGTH &&
		       t[0].report_id() == LED_REPORT_ID && t[0].bytes[1] == LED_COMMAND &&
		       t[0].bytes[2] == state && t[0].tail_zero,
	       "one LED report with the state unchanged");
	expect(ret == transfer_result(t[0]), "the result is the LED report's");
}

void read_versions(corvane_device *dev)
{
	// Kept from before the call, to compare with if the read fails.
	const uint8_t software = dev->software_version;
	const uint8_t hardware = dev->hardware_version;
	fuzzhid::clear_transfers();
	const int32_t ret = corvane_get_scratch_page_versions(dev);
	const std::vector<Transfer> &t = fuzzhid::transfers();
	expect(t.size() == 1 && t[0].call == Call::GetFeature && t[0].length == SCRATCH_REPORT_LENGTH &&
		       t[0].report_id() == SCRATCH_REPORT_ID,
	       "one scratch report");
	expect(ret == transfer_result(t[0]), "the result is the scratch report's");
	if (ret < 0)
		expect(dev->software_version == software && dev->hardware_version == hardware,
		       "a failed scratch read keeps both versions");
	else
		expect(dev->software_version == t[0].bytes[1] && dev->hardware_version == t[0].bytes[2],
		       "the versions are bytes 1 and 2");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzzhid::begin(data, size, fuzzhid::DeviceList::OneReceiver);
	ByteReader &in = fuzzhid::input();

	corvane_device *dev = nullptr;
	// With OneReceiver the scripted open takes no input byte and does not refuse, so a failure
	// here is the driver's.
	expect(corvane_open(&dev, 0) == 0, "the one receiver opens");
	Band band;
	// This may fail; the operations then expect refusals until a later start succeeds.
	start(dev, band, in);

	while (!in.empty()) {
		switch (in.u8() % 8) {
		case 0:
		case 1:
			set_freq(dev, band, in);
			break;
		case 2:
			get_freq(dev, band);
			break;
		case 3:
			start_seek(dev, band, in);
			break;
		case 4:
			start(dev, band, in);
			break;
		case 5:
			// From C++17 the right side of an assignment is evaluated first, so the value's bytes
			// precede the index byte in the input. Band stays as it is: overwriting the shadow
			// must not change whether the driver counts as powered up.
			dev->registers[in.u8() % REGISTER_COUNT] = in.u16();
			break;
		case 6:
			set_led(dev, in);
			break;
		default:
			read_versions(dev);
			break;
		}
	}

	corvane_close(dev);
	// begin resets the counters, so this counts the closes of this input alone.
	expect(fuzzhid::counters().closes == 1, "the handle is closed once");
	return 0;
}
