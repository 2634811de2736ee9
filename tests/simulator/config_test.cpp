// The configuration text: its errors, capture files and CORVANE_SIM_CONFIG.
#include <cstdlib>
#include <fstream>

#include "sim_test.h"

using namespace sim_test;

namespace {

std::string write_file(const std::string &name, const std::string &text)
{
	const std::string path = ::testing::TempDir() + name;
	std::ofstream(path, std::ios::binary) << text;
	return path;
}

std::string configure_error(const std::string &text, const char *origin = nullptr)
{
	char err[512] = "";
	if (corvane_sim_configure(text.c_str(), origin, err, sizeof err) == 0) {
		return "(accepted)";
	}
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
	};
	for (const auto &c : cases) {
		EXPECT_EQ(c.error, configure_error(c.text)) << c.text;
	}
	EXPECT_EQ("radio.conf:2: unknown keyword 'x'", configure_error("pace fast\nx", "radio.conf"));
}

TEST_F(ConfigTest, TextWithAnErrorChangesNothing)
{
	EXPECT_NE("(accepted)", configure_error("devices none\nstation freq=94.0 rssi=60\nbogus"));
	power_up();
	tune(65);
	EXPECT_EQ(8, get(kStatusRssi) & kRssi);
}

TEST_F(ConfigTest, CaptureFilesAreFoundBesideTheConfigAndCheckedLineByLine)
{
	write_file("good.hex", "# header\r\nC204 1120 80E1 DDC0\r\n\r\n---- 0442 5541 ----\r\n");
	const std::string conf = write_file("good.conf", "pace fast\ntune reads=0\nstation freq=94.0 file=good.hex\n");
	char err[512] = "";
	ASSERT_EQ(0, corvane_sim_configure_file(conf.c_str(), err, sizeof err)) << err;
	power_up();
	tune(65);
	EXPECT_EQ((std::array<uint16_t, 4>{0xC204, 0x1120, 0x80E1, 0xDDC0}), read().blocks());
	EXPECT_EQ((std::array<uint16_t, 4>{0x0000, 0x0442, 0x5541, 0x0000}), read().blocks());

	const std::string bad = write_file("bad.hex", "C204 1120 80E1 DDC0\nC204  1120 80E1 DDC0\n");
	EXPECT_EQ("x.conf:1: " + bad + ":2: expected four 4-digit hex blocks or ---- separated by single spaces",
		  configure_error("station freq=94.0 file=" + bad, "x.conf"));
	EXPECT_EQ("x.conf:1: cannot read capture file 'missing.hex'",
		  configure_error("station freq=94.0 file=missing.hex", "x.conf"));
	EXPECT_EQ(std::string("cannot read configuration file 'no/such.conf'"),
		  (corvane_sim_configure_file("no/such.conf", err, sizeof err), err));
}

// CORVANE_SIM_CONFIG is read by the first call, so these run in a fresh child.
TEST(ConfigEnvironment, BadFileExitsWithStatusTwo)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string conf = write_file("env-bad.conf", "station freq=200.0\n");
	EXPECT_EXIT(
		{
			setenv("CORVANE_SIM_CONFIG", conf.c_str(), 1);
			hid_init();
		},
		::testing::ExitedWithCode(2), "env-bad.conf:1: frequency '200.0' outside 76-108 MHz");
}

TEST(ConfigEnvironment, GoodFileConfiguresTheFirstCall)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string conf = write_file("env-good.conf", "devices none\n");
	EXPECT_EXIT(
		{
			setenv("CORVANE_SIM_CONFIG", conf.c_str(), 1);
			std::exit(hid_enumerate(0, 0) == nullptr ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

}  // namespace
