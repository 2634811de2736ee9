// SPDX-License-Identifier: MIT
// The stick as the driver sees it: enumeration, opening, registers, tune, seek.
#include <chrono>
#include <cwchar>
#include <thread>

#include "sim_test.h"

using namespace sim_test;

namespace {

using ChipTest = SimTest;

TEST_F(ChipTest, DefaultStickIsListedAndOpens)
{
	// Zero for both IDs matches any device, so this also shows that the default stick is the sole
	// one.
	hid_device_info *list = hid_enumerate(0, 0);
	ASSERT_NE(nullptr, list);
	EXPECT_EQ(nullptr, list->next);
	EXPECT_EQ(0x10C4, list->vendor_id);
	EXPECT_EQ(0x818A, list->product_id);
	EXPECT_STREQ(L"Silicon Labs", list->manufacturer_string);
	EXPECT_STREQ(L"FM Radio", list->product_string);
	EXPECT_EQ(nullptr, list->serial_number);
	hid_device *by_path = hid_open_path(list->path);
	EXPECT_NE(nullptr, by_path);
	hid_close(by_path);
	// The path belongs to the list, so the list is freed after the open by path.
	hid_free_enumeration(list);

	power_up();
	EXPECT_EQ(0x1242, get(DEVICEID));
	EXPECT_EQ(0x1253, get(CHIPID));
	wchar_t text[32];
	ASSERT_EQ(0, hid_get_product_string(stick_, text, 32));
	EXPECT_STREQ(L"FM Radio", text);
	EXPECT_EQ(nullptr, hid_open(0x10C4, 0x0001, nullptr));
}

TEST_F(ChipTest, ConfiguredDevicesReplaceTheDefault)
{
	configure("device vid=06E1 pid=A155 product=\"FM700 stick\" serial=S1\n"
		  "device vid=10c4 pid=818a\n"
		  "chip chipid=0x1053");
	hid_device_info *list = hid_enumerate(0, 0);
	ASSERT_NE(nullptr, list);
	ASSERT_NE(nullptr, list->next);
	EXPECT_EQ(nullptr, list->next->next);
	EXPECT_EQ(0x06E1, list->vendor_id);
	EXPECT_STREQ(L"FM700 stick", list->product_string);
	EXPECT_STREQ(L"S1", list->serial_number);
	EXPECT_EQ(nullptr, list->manufacturer_string);
	EXPECT_EQ(0x818A, list->next->product_id);
	EXPECT_STRNE(list->path, list->next->path);
	hid_free_enumeration(list);
	EXPECT_EQ(0x1053, corvane_sim_get_register(CHIPID));

	configure("devices none");
	EXPECT_EQ(nullptr, hid_enumerate(0, 0));
	EXPECT_EQ(nullptr, hid_open(0x10C4, 0x818A, nullptr));
}

TEST_F(ChipTest, RegistersLedAndScratch)
{
	configure("versions sw=7 hw=9");
	power_up();
	EXPECT_EQ(0, corvane_sim_led_state());
	set(DEVICEID, 0xFFFF);
	set(STATUSRSSI, 0xFFFF);
	EXPECT_EQ(0x1242, get(DEVICEID)) << "read-only registers ignore writes";
	EXPECT_EQ(0, get(STATUSRSSI) & STATUSRSSI_STC);
	EXPECT_EQ(17, set(6, 0x006A));
	EXPECT_EQ(0x006A, get(6));

	unsigned char led[17] = {19, 0x35, 0x20};
	EXPECT_EQ(17, hid_send_feature_report(stick_, led, sizeof led));
	EXPECT_EQ(0x20, corvane_sim_led_state());

	// The filler bytes make sure that the zero at index 3 comes from the answer.
	unsigned char scratch[64] = {20, 0xAA, 0xAA, 0xAA};
	EXPECT_EQ(64, hid_get_feature_report(stick_, scratch, sizeof scratch));
	EXPECT_EQ(7, scratch[1]);
	EXPECT_EQ(9, scratch[2]);
	EXPECT_EQ(0, scratch[3]);
}

TEST_F(ChipTest, TuneCompletesAfterTheConfiguredReadsAndEndsOnTuneClear)
{
	// 94.0 MHz is channel (94000 - 87500) / 100 = 65. The three counted reads are the get, the
	// input report and the second get below, so STC shows in the third.
	configure("tune reads=3\nstation freq=94.0 rssi=50 stereo=1");
	power_up();
	set(CHANNEL, CHANNEL_TUNE | 65);
	EXPECT_EQ(0, get(STATUSRSSI) & STATUSRSSI_STC);
	EXPECT_EQ(0, read().status() & STATUSRSSI_STC) << "an input report counts like a status read";
	const uint16_t status = get(STATUSRSSI);
	EXPECT_EQ(STATUSRSSI_STC, status & STATUSRSSI_STC);
	EXPECT_EQ(50, status & STATUSRSSI_RSSI);
	EXPECT_EQ(STATUSRSSI_ST, status & STATUSRSSI_ST);
	EXPECT_EQ(65, get(READCHAN) & READCHAN_READCHAN);
	set(CHANNEL, 65);
	EXPECT_EQ(0, get(STATUSRSSI) & STATUSRSSI_STC);
	EXPECT_EQ(65, get(READCHAN) & READCHAN_READCHAN);
}

TEST_F(ChipTest, TuneThatNeverCompletesLeavesTheChipWhereItWas)
{
	configure("tune reads=never\nstation freq=94.0");
	power_up();
	set(CHANNEL, CHANNEL_TUNE | 65);
	for (int i = 0; i < 50; ++i)
		ASSERT_EQ(0, get(STATUSRSSI) & STATUSRSSI_STC);
	set(CHANNEL, 65);
	// The station on channel 65 is never reached: READCHAN stays at 0 and RSSI at 8, the level
	// without a station.
	EXPECT_EQ(0, get(READCHAN) & READCHAN_READCHAN);
	EXPECT_EQ(8, get(STATUSRSSI) & STATUSRSSI_RSSI);
}

// Band and spacing decide which channel a station is on.
TEST_F(ChipTest, StationFrequencyMapsToChannelByBandAndSpacing)
{
	// Frequencies are accepted in kHz or MHz and rounded down to a channel: 94.05 MHz is (94050 -
	// 87500) / 100 = 65.5, so 65. Band 1 starts at 76 MHz, so 94.0 at 50 kHz spacing is 18000 / 50
	// = 360.
	struct Case {
		const char *freq;
		int band, space, channel;
	} cases[] = {
		{"94000", 0, 1, 65}, {"108.0", 0, 1, 205}, {"94.05", 0, 1, 65}, {"94.0", 1, 2, 360},
		{"90.0", 2, 2, 280}, {"94.1", 0, 0, 33},   {"87.6", 0, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.freq);
		corvane_sim_reset();
		configure(std::string("pace fast\ntune reads=1\nstation freq=") + c.freq + " rssi=61");
		if (stick_)
			hid_close(stick_);
		power_up(c.band, c.space);
		tune(c.channel);
		EXPECT_EQ(61, get(STATUSRSSI) & STATUSRSSI_RSSI);
		tune(c.channel + 1);
		EXPECT_EQ(8, get(STATUSRSSI) & STATUSRSSI_RSSI) << "no station: RSSI 8";
		EXPECT_EQ(0, get(STATUSRSSI) & (STATUSRSSI_ST | STATUSRSSI_RDSS));
	}
}

TEST_F(ChipTest, NothingTunesBeforePowerUp)
{
	// With reads=0 a tune needs no status read, so the missing power-up is what keeps STC and
	// READCHAN at 0. Status is wholly 0 here, without the RSSI of 8 that a powered chip shows.
	configure("tune reads=0\nstation freq=94.0");
	stick_ = hid_open(0x10C4, 0x818A, nullptr);
	set(SYSCONFIG2, sysconfig2(0, 1));
	set(CHANNEL, CHANNEL_TUNE | 65);
	EXPECT_EQ(0, get(STATUSRSSI));
	EXPECT_EQ(0, get(READCHAN));
}

// Stations on channels 25 (90.0 MHz) and 125 (100.0 MHz); 205 is the top.
TEST_F(ChipTest, SeekFindsTheNextStationWrapsOrStopsAtTheEdge)
{
	const char *kTwo = "station freq=90.0\nstation freq=100.0";
	struct Case {
		const char *name;
		const char *stations;
		int from;
		// No SEEKUP means down, and SKMODE means stop at the band's edge instead of wrapping.
		uint16_t mode;
		int channel;
		// Whether SFBL is expected. A seek that comes round to its starting station counts as
		// failed, as in "only itself".
		bool fails;
	} cases[] = {
		{"up", kTwo, 65, POWERCFG_SEEKUP, 125, false},
		{"down", kTwo, 65, 0, 25, false},
		{"up wraps at the top", kTwo, 130, POWERCFG_SEEKUP, 25, false},
		{"down wraps at the bottom", kTwo, 10, 0, 125, false},
		{"up stops at the top", kTwo, 130, POWERCFG_SEEKUP | POWERCFG_SKMODE, 205, true},
		{"down stops at the bottom", kTwo, 10, POWERCFG_SKMODE, 0, true},
		{"only itself", "station freq=90.0", 25, POWERCFG_SEEKUP, 25, true},
		{"no station", "", 65, 0, 65, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Configurations add up, so without the reset the stations of earlier cases would still be
		// found.
		corvane_sim_reset();
		configure("pace fast\ntune reads=0\nseek reports=2");
		configure(c.stations);
		if (stick_)
			hid_close(stick_);
		power_up();
		tune(c.from);
		set(POWERCFG, kPowerUp | c.mode | POWERCFG_SEEK);
		// With reports=2 the first report after SEEK still shows the seek running, and the second
		// shows its end.
		EXPECT_EQ(0, read().status() & (STATUSRSSI_STC | STATUSRSSI_SFBL));
		const Report done = read();
		EXPECT_EQ(STATUSRSSI_STC, done.status() & STATUSRSSI_STC);
		EXPECT_EQ(c.fails ? STATUSRSSI_SFBL : 0, done.status() & STATUSRSSI_SFBL);
		EXPECT_EQ(c.channel, done.readchan() & READCHAN_READCHAN);
		set(POWERCFG, kPowerUp | c.mode);
		// Clearing SEEK ends the seek and takes both flags away; the chip stays on the channel it
		// reached.
		EXPECT_EQ(0, get(STATUSRSSI) & (STATUSRSSI_STC | STATUSRSSI_SFBL));
		EXPECT_EQ(c.channel, get(READCHAN) & READCHAN_READCHAN);
	}
}

TEST_F(ChipTest, PlantedStatusGoesOutInTheNextReportOnly)
{
	power_up();
	corvane_sim_set_register(STATUSRSSI, STATUSRSSI_SFBL | 42);
	// A get does not use the planted value up; the first input report does, and the second is back
	// to RSSI 8.
	EXPECT_EQ(STATUSRSSI_SFBL | 42, get(STATUSRSSI));
	EXPECT_EQ(STATUSRSSI_SFBL | 42, read().status());
	EXPECT_EQ(8, read().status());
}

TEST_F(ChipTest, ExclusiveAndRefusedOpens)
{
	configure("exclusive 1");
	hid_device *first = hid_open(0x10C4, 0x818A, nullptr);
	ASSERT_NE(nullptr, first);
	EXPECT_EQ(nullptr, hid_open(0x10C4, 0x818A, nullptr));
	hid_close(first);
	stick_ = hid_open(0x10C4, 0x818A, nullptr);
	EXPECT_NE(nullptr, stick_);

	// exclusive is switched off because stick_ is still open; the refusal below must come from
	// refuse-open.
	configure("exclusive 0\nrefuse-open 1");
	EXPECT_EQ(nullptr, hid_open(0x10C4, 0x818A, nullptr));
}

// A read waiting for the next report must not keep other threads out.
TEST_F(ChipTest, WaitingReadDoesNotBlockFeatureReports)
{
	configure("station freq=94.0 end=silent\ngroup freq=94.0 C204 1120 80E1 DDC0\ntune reads=1");
	power_up();
	tune(65);
	// Takes the one group the station has, so the next read finds nothing and waits. The 13 bytes
	// are the report ID and six 16-bit registers.
	ASSERT_EQ(13, read().length);
	// The get must come back before the read's own timeout, which a get held
	// up by the read could not: a bound the test sets, not this machine's speed.
	constexpr auto kReadTimeout = std::chrono::milliseconds(2000);
	int waited = -1;
	const auto read_start = std::chrono::steady_clock::now();
	std::thread reader([&] { waited = read(static_cast<int>(kReadTimeout.count())).length; });
	// Gives the reader time to enter its read before the get is made.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	// EXPECT rather than ASSERT: returning early would destroy a thread not yet joined, which ends
	// the program.
	EXPECT_EQ(65, get(READCHAN) & READCHAN_READCHAN);
	EXPECT_LT(std::chrono::steady_clock::now() - read_start, kReadTimeout)
		<< "the get waited for the read";
	// The reader writes waited, so it must be joined before the value is checked.
	reader.join();
	EXPECT_EQ(0, waited) << "a silent station sends nothing";
}

}  // namespace
