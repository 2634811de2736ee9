// SPDX-License-Identifier: MIT
// The configuration text: its errors, capture files and CORVANE_SIM_CONFIG.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "corvane_input_file.h"
#include "corvane_test_folder.h"
#include "corvane_test_platform.h"
#include "sim_test.h"

using namespace sim_test;
using corvane_test::kEndlessDevice;

namespace {

// The temporary stream is destroyed at the end of its statement, so the bytes are flushed and the
// file closed before the path is returned. Binary mode keeps "\r\n" and the exact sizes that the
// tests below depend on. The folder and the name are joined without a separator.
std::string write_file(const std::string &name, const std::string &text)
{
	std::string path = corvane_test::test_folder() + name;
	std::ofstream(path, std::ios::binary) << text;
	return path;
}

// Folds both outcomes into one string, so a table row can expect either a message or "(accepted)".
// With a null origin the messages start with "config:"; an origin such as "x.conf" takes that
// place.
std::string configure_error(const std::string &text, const char *origin = nullptr)
{
	char err[512] = "";
	if (corvane_sim_configure(text.c_str(), origin, err, sizeof err) == 0)
		return "(accepted)";
	return err;
}

using ConfigTest = SimTest;

TEST_F(ConfigTest, ErrorsNameTheLineAndTheProblem)
{
	const struct {
		const char *text;
		const char *error;
	} cases[] = {
		{"frobnicate 1", "config:1: unknown keyword 'frobnicate'"},
		{"# comment\n\nstation freq=94000 colour=red", "config:3: unknown key 'colour' for station"},
		{"station freq=94000 rssi=abc", "config:1: bad number 'abc' for rssi"},
		{"station freq=94000 rssi=256", "config:1: bad number '256' for rssi"},
		{"station freq=94000 errors=4", "config:1: bad number '4' for errors"},
		{"station freq=120.0", "config:1: frequency '120.0' outside 76-108 MHz"},
		{"station freq=75999", "config:1: frequency '75999' outside 76-108 MHz"},
		{"station freq=94.0001", "config:1: bad frequency '94.0001'"},
		{"station rssi=3", "config:1: station needs freq="},
		{"station freq=94000 end=forever", "config:1: bad end 'forever' (loop, idle or silent)"},
		{"device pid=818A", "config:1: device needs vid="},
		{"device vid=10C4 pid=G18A", "config:1: bad number 'G18A' for pid"},
		{"device vid=10C4 pid=818A product=\"FM Radio", "config:1: unterminated quote"},
		{"group freq=94000 C204 1120 80E1", "config:1: group needs four blocks"},
		{"group freq=94000 C204 1120 80E1 XYZW", "config:1: bad block 'XYZW' (4 hex digits or ----)"},
		{"tune reads=soon", "config:1: bad number 'soon' for reads"},
		{"seek reports=-1", "config:1: bad number '-1' for reports"},
		{"pace slow", "config:1: expected 'pace realtime' or 'pace fast'"},
		{"exclusive yes", "config:1: expected 'exclusive 0' or 'exclusive 1'"},
		{"devices some", "config:1: expected 'devices none'"},
		{"fail op=close nth=1", "config:1: bad op 'close' (get, set, read or open)"},
		{"fail op=get nth=0", "config:1: bad number '0' for nth"},
		{"short-read nth=1 length=13", "config:1: bad number '13' for length"},
		{"chip chipid=0x1253 firmware=19", "config:1: unknown key 'firmware' for chip"},
		// Strict values, one each.
		{"chip chipid=0x0x1253", "config:1: bad number '0x0x1253' for chipid"},
		{"chip chipid=12530", "config:1: bad number '12530' for chipid"},
		{"station freq=94000 rssi=+5", "config:1: bad number '+5' for rssi"},
		{"station freq=0x5E", "config:1: bad frequency '0x5E'"},
		{"group freq=94000 C204 1120 80E1 0x12", "config:1: bad block '0x12' (4 hex digits or ----)"},
		{"station freq=94000 rssi=5 rssi=6", "config:1: duplicate key 'rssi'"},
		// The stick a line is about, checked once every device line is known.
		{"station stick=one freq=94000", "config:1: bad number 'one' for stick"},
		{"pace fast\nstation stick=1 freq=94000", "config:2: stick=1 but 1 device(s) attached"},
		{"devices none\nchip stick=0 chipid=0x1053", "config:2: stick=0 but 0 device(s) attached"},
		{"group stick=1 freq=94000 C204 1120 80E1 DDC0\ndevice vid=10C4 pid=818A\n"
		 "device vid=10C4 pid=818A",
		 "(accepted)"},
	};
	// The rows run one after another with no reset between them. The accepted row stands last
	// because it is the one that takes effect; two attached sticks could change the device counts
	// other rows expect.
	for (const auto &c : cases)
		EXPECT_EQ(c.error, configure_error(c.text)) << c.text;
	EXPECT_EQ("radio.conf:2: unknown keyword 'x'", configure_error("pace fast\nx", "radio.conf"));
}

TEST_F(ConfigTest, TextWithAnErrorChangesNothing)
{
	// Two good lines come before the bad one. Had they been applied as they were parsed, "devices
	// none" would leave power_up without a stick to open.
	EXPECT_NE("(accepted)", configure_error("devices none\nstation freq=94.0 rssi=60\nbogus"));
	power_up();
	tune(65);
	// 8 is the reading of a channel without a station; 60 would mean the rejected station line had
	// taken hold.
	EXPECT_EQ(8, get(STATUSRSSI) & STATUSRSSI_RSSI);
}

TEST_F(ConfigTest, CaptureFilesAreFoundBesideTheConfigAndCheckedLineByLine)
{
	// One capture with a comment, CRLF line ends, a blank line and missing blocks. The two groups
	// must come out back to back, each "----" as 0x0000.
	write_file("good.hex", "# header\r\nC204 1120 80E1 DDC0\r\n\r\n---- 0442 5541 ----\r\n");
	// good.hex is named without a folder, so it can be found only through the folder of good.conf.
	const std::string conf =
		write_file("good.conf", "pace fast\ntune reads=0\nstation freq=94.0 file=good.hex\n");
	char err[512] = "";
	ASSERT_EQ(0, corvane_sim_configure_file(conf.c_str(), err, sizeof err)) << err;
	power_up();
	tune(65);
	EXPECT_EQ((std::array<uint16_t, 4>{0xC204, 0x1120, 0x80E1, 0xDDC0}), read().blocks());
	EXPECT_EQ((std::array<uint16_t, 4>{0x0000, 0x0442, 0x5541, 0x0000}), read().blocks());

	const std::string bad = write_file("bad.hex", "C204 1120 80E1 DDC0\nC204  1120 80E1 DDC0\n");
	EXPECT_EQ("x.conf:1: " + bad +
			  ":2: expected four 4-digit hex blocks or ---- separated by single spaces",
		  configure_error("station freq=94.0 file=" + bad, "x.conf"));
	EXPECT_EQ("x.conf:1: cannot read capture file 'missing.hex': No such file or directory",
		  configure_error("station freq=94.0 file=missing.hex", "x.conf"));
	// The comma operator makes the call first, which fills err, and then yields err for the
	// comparison.
	EXPECT_EQ(std::string("cannot read configuration file 'no/such.conf': No such file or directory"),
		  (corvane_sim_configure_file("no/such.conf", err, sizeof err), err));
}

// A station meant to play a capture must get groups from it: input that has
// none, or would never end, is an error naming the file.
TEST_F(ConfigTest, CapturesWithoutGroupsAreRefused)
{
	const std::string empty = write_file("empty.hex", "");
	const std::string comments = write_file("comments.hex", "# recorded at night\n\n# nothing came\n");
	const std::string folder = corvane_test::test_folder() + "folder.hex";
	// The folder's name ends in .hex like a capture's, so the refusal has to come from what the
	// path is, not from how it is spelled.
	corvane_test::make_folder(folder);
	const struct {
		std::string path;
		std::string error;
	} cases[] = {
		{empty, empty + ": no groups"},
		{comments, comments + ": no groups"},
		{folder, folder + ": is a directory"},
		{kEndlessDevice, std::string(kEndlessDevice) + ": is not a regular file or a pipe"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ("x.conf:1: " + c.error,
			  configure_error("station freq=94.0 file=" + c.path, "x.conf"));
	}
	char err[512] = "";
	// The configuration file itself gets the same directory check. No configuration line is
	// involved, so the message has no "x.conf:1: " in front.
	EXPECT_EQ(-1, corvane_sim_configure_file(folder.c_str(), err, sizeof err));
	EXPECT_EQ(folder + ": is a directory", err);
}

// Stations naming one capture share it: it is read once (so a pipe serves
// them all), a group added to one station stays that station's, and the
// captures of one text are bounded together.
TEST_F(ConfigTest, ACaptureIsReadOnceForEveryStationThatNamesIt)
{
	// GTEST_SKIP returns from the test body, so the size limit further down is not exercised on
	// such a platform either.
	if (!corvane_test::kPipesHavePaths)
		GTEST_SKIP() << "a pipe has no path to open on Windows";
	int fds[2];
	ASSERT_EQ(0, corvane_test::make_pipe(fds));
	const std::string group = "C204 1120 80E1 DDC0\n";
	// The group is 20 bytes, small enough for the pipe to hold while nobody is reading yet.
	ASSERT_EQ(static_cast<ssize_t>(group.size()), write(fds[1], group.data(), group.size()));
	// The reader sees end of file only once the write end is closed; left open, reading the
	// capture would wait for more.
	close(fds[1]);
	const std::string piped = "/dev/fd/" + std::to_string(fds[0]);
	const std::string text = "pace fast\ntune reads=0\nstation freq=94.0 file=" + piped +
				 "\nstation freq=95.0 file=" + piped +
				 "\ngroup freq=95.0 AAAA BBBB CCCC DDDD\n";
	// The pipe gives its bytes once. A second read for the 95.0 station would find no groups, and
	// the text would be refused.
	EXPECT_EQ("(accepted)", configure_error(text));
	// With the read end closed before the first tune, both stations must play from what was read
	// during configuration.
	close(fds[0]);
	power_up();
	// Channel 65 is 94.0 MHz and 75 is 95.0 MHz. The first station has one group and repeats it,
	// so its second read is 0xC204 again; the other goes on to its added 0xAAAA group.
	for (const auto &[channel, second] : {std::pair{65, 0xC204}, std::pair{75, 0xAAAA}}) {
		tune(channel);
		EXPECT_EQ(0xC204, read().blocks()[0]) << "channel " << channel;
		EXPECT_EQ(second, read().blocks()[0]) << "channel " << channel;
	}

	// Four names of one 16 MiB file are four captures, at the limit together.
	std::string big;
	// Adds whole groups while they fit: 838860 groups of 20 bytes make 16777200, which is 16 short
	// of the file limit. Four such captures therefore leave 4 * 16 = 64 bytes of the common limit.
	for (size_t n = 0; n + group.size() <= corvane_input::kMaxInputFileBytes; n += group.size())
		big += group;
	const std::string file = write_file("big.hex", big);
	std::string stations;
	int freq_kHz = 90000;
	// Four spellings of one absolute path. Sharing goes by the name as written, so each counts as
	// a capture of its own.
	for (const std::string &name : {file, "/." + file, "//" + file, "/.//" + file})
		stations += "station freq=" + std::to_string(freq_kHz += 100) + " file=" + name + "\n";
	EXPECT_EQ("(accepted)", configure_error(stations));
	// Four groups: more than the 64 bytes left.
	const std::string small = write_file("small.hex", group + group + group + group);
	EXPECT_EQ("config:5: " + small + ": the captures together are larger than 67108864 bytes",
		  configure_error(stations + "station freq=101.0 file=" + small));
}

// Two sticks with the same identifiers: each its own chip and stations, and
// the control interface on the first.
TEST_F(ConfigTest, EachStickHasItsOwnChipAndStations)
{
	// Lines without stick= go to stick 0, the first device line. Both sticks have a group on 94.0,
	// while only stick 1 has a station on 101.1.
	configure("tune reads=0\n"
		  "device vid=10C4 pid=818A serial=A\n"
		  "device vid=10C4 pid=818A serial=B\n"
		  "chip stick=1 chipid=0x1213\n"
		  "group freq=94.0 C204 1120 80E1 DDC0\n"
		  "group stick=1 freq=94.0 6204 0130 966B 594C\n"
		  "station stick=1 freq=101.1 rssi=30\n");
	hid_device_info *list = hid_enumerate(0, 0);
	ASSERT_TRUE(list && list->next);
	// Vendor and product are the same for both, so only the path tells them apart. The paths
	// belong to the list, which is freed after both opens.
	hid_device *first = hid_open_path(list->path);
	hid_device *second = hid_open_path(list->next->path);
	hid_free_enumeration(list);
	ASSERT_TRUE(first && second);

	const struct {
		hid_device *dev;
		uint16_t chipid;
		std::array<uint16_t, 4> group_on_94;
		int rssi_on_101_1;
	} sticks[] = {
		{first, 0x1253, {0xC204, 0x1120, 0x80E1, 0xDDC0}, 8},
		{second, 0x1213, {0x6204, 0x0130, 0x966B, 0x594C}, 30},
	};
	for (const auto &stick : sticks) {
		// The fixture's helpers work on stick_, so pointing it at each handle in turn reuses them.
		// The power-up writes are repeated here because power_up would open a stick by itself.
		stick_ = stick.dev;
		set(POWERCFG, kPowerUp);
		set(SYSCONFIG1, SYSCONFIG1_RDS);
		set(SYSCONFIG2, sysconfig2(0, 1));
		EXPECT_EQ(stick.chipid, get(CHIPID));
		tune(65);  // 94.0 MHz
		EXPECT_EQ(stick.group_on_94, read().blocks());
		tune(136);  // 101.1 MHz
		EXPECT_EQ(stick.rssi_on_101_1, get(STATUSRSSI) & STATUSRSSI_RSSI);
	}
	// The call names no stick. The second was used last, yet the answer is the first one's chip
	// ID.
	EXPECT_EQ(0x1253, corvane_sim_get_register(CHIPID));
	hid_close(first);  // the fixture closes the second
}

// CORVANE_SIM_CONFIG is read by the first call, so these run in a fresh child.
TEST(ConfigEnvironment, BadFileExitsWithStatusTwo)
{
	// The threadsafe style starts the test program anew for the child, which runs this body again
	// up to the EXPECT_EXIT. No simulator call has then been made before the variable is set.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string conf = write_file("env-bad.conf", "station freq=200.0\n");
	const struct {
		std::string path;
		std::string error;
	} cases[] = {
		{conf, "env-bad.conf:1: frequency '200.0' outside 76-108 MHz"},
		{kEndlessDevice, std::string(kEndlessDevice) + ": is not a regular file or a pipe"},
	};
	// The expected text is a regular expression searched for in the child's standard error, so a
	// part of the message is enough and the folder can be left out.
	for (const auto &c : cases) {
		EXPECT_EXIT(
			{
				corvane_test::set_env("CORVANE_SIM_CONFIG", c.path.c_str());
				hid_init();
			},
			::testing::ExitedWithCode(2), c.error);
	}
}

TEST(ConfigEnvironment, GoodFileConfiguresTheFirstCall)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string conf = write_file("env-good.conf", "devices none\n");
	// The child turns its finding into an exit status: 0 when "devices none" took effect and the
	// list is null, 1 when a device is still listed.
	EXPECT_EXIT(
		{
			corvane_test::set_env("CORVANE_SIM_CONFIG", conf.c_str());
			std::exit(hid_enumerate(0, 0) == nullptr ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

}  // namespace
