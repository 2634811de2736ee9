// SPDX-License-Identifier: MIT
// Discovery, opening, power-up and the LED and scratch reports.
#include "driver_test_support.h"

#include <hidapi/hidapi.h>

#include <cctype>
#include <cwchar>

using namespace corvane_test;

namespace {

// Name expected in the listing for 10C4:818A. It is spelled once here because both kLineA and the
// terminal-controls case build their expected line from it.
constexpr const char *kReferenceDesign = "Silicon Labs USB FM Radio Reference Design";

// One call of corvane_open against a configured set of devices. The text in `what` also becomes
// the test's name, so two cases must still differ once punctuation and spaces have turned into
// underscores.
struct ListingCase {
	const char *what;
	std::string devices;  // simulator configuration
	// Counts supported entries only: with an unsupported device listed before the stick, index 0
	// still opens the stick. A negative index matches no entry, so the whole list is printed and
	// the open fails.
	int32_t index;
	int32_t result;
	std::string printed;
};

void PrintTo(const ListingCase &c, std::ostream *os)
{
	*os << c.what;
}

class Listing : public SimulatedReceiver, public ::testing::WithParamInterface<ListingCase> {};

// The output is compared whole, so an extra, missing or reordered line fails the case. On failure
// the caller's pointer must still be null.
TEST_P(Listing, PrintsSupportedEntriesUpToTheSelectedOne)
{
	const ListingCase &c = GetParam();
	configure(c.devices);
	start_capture();
	EXPECT_EQ(corvane_open(&dev_, c.index), c.result);
	EXPECT_EQ(stop_capture(), c.printed);
	if (c.result == 0)
		ASSERT_NE(dev_, nullptr);
	else
		EXPECT_EQ(dev_, nullptr);
}

const std::string kOther = "device vid=046D pid=C52B manufacturer=Logitech product=Receiver\n";
const std::string kStickA =
	"device vid=10C4 pid=818A manufacturer=\"Silicon Labs\" product=\"FM Radio\" serial=A1\n";
const std::string kStickB = "device vid=06E1 pid=A155 manufacturer=KWorld product=FM700 serial=B2\n";

// The line kStickA produces when it is the first supported entry. It carries its own newline so
// that cases can append the next line directly.
const std::string kLineA =
	std::string("[0] 10C4:818A ") + kReferenceDesign + " V='Silicon Labs' P='FM Radio' SN='A1'\n";

INSTANTIATE_TEST_SUITE_P(
	Open, Listing,
	::testing::Values(
		ListingCase{"nothing attached", "devices none\n", 0, -1, "No Corvane device found!\n"},
		ListingCase{"only other devices", "devices none\n" + kOther, 0, -1,
			    "No Corvane device found!\n"},
		ListingCase{"one stick among others", "devices none\n" + kOther + kStickA + kOther, 0, 0,
			    kLineA},
		ListingCase{"two sticks, first taken", "devices none\n" + kStickA + kStickB, 0, 0, kLineA},
		ListingCase{"second stick wanted, only one", "devices none\n" + kStickA, 1, -1,
			    kLineA + "No Corvane device found!\n"},
		ListingCase{"second stick wanted", "devices none\n" + kStickA + kStickB, 1, 0,
			    kLineA + "[1] 06E1:A155 KWorld USB FM Radio SnapMusic Mobile 700 (FM700)"
				     " V='KWorld' P='FM700' SN='B2'\n"},
		ListingCase{"negative index", "devices none\n" + kStickA, -1, -1,
			    kLineA + "No Corvane device found!\n"},
		ListingCase{"absent strings", "devices none\ndevice vid=1B80 pid=D700\n", 0, 0,
			    "[0] 1B80:D700 Sanei Electric, Inc. FM USB Radio (sold by Kestrel Gadget "
			    "Store as PCear) V='(null)' P='(null)' SN='(null)'\n"},
		// What would rewrite a terminal's line, and what the C locale has no
		// byte for, which cut the line short when printed as it came.
		ListingCase{"terminal controls and non-ASCII in the strings",
			    "devices none\ndevice vid=10C4 pid=818A manufacturer=\"\x1b[2K\rCaf\xc3\xa9\" "
			    "product=\"FM\x07\xc2\x9b\" serial=\"A\rB\"\n",
			    0, 0,
			    std::string("[0] 10C4:818A ") + kReferenceDesign +
				    " V='\\x1B[2K\\x0DCaf\\u00E9' P='FM\\x07\\u009B' SN='A\\x0DB'\n"}),
	[](const auto &info) {
		// GoogleTest accepts only letters, digits and underscores here, and the names must be
		// unique within the suite. "two sticks, first taken" becomes "two_sticks__first_taken".
		// The cast matters because isalnum is undefined for a negative char.
		std::string name = info.param.what;
		for (char &ch : name)
			if (!isalnum(static_cast<unsigned char>(ch)))
				ch = '_';
		return name;
	});

// Vendor and product IDs cannot tell these two devices apart, so an open that went by them alone
// could return the first. Only the serial number read back through the opened handle shows which
// one was taken.
TEST_F(SimulatedReceiver, SameIdentifiersOpenTheSelectedDevice)
{
	configure("devices none\n"
		  "device vid=10C4 pid=818A serial=FIRST\n"
		  "device vid=10C4 pid=818A serial=SECOND\n");
	start_capture();
	ASSERT_EQ(corvane_open(&dev_, 1), 0);
	std::string out = stop_capture();
	EXPECT_NE(out.find("[0] 10C4:818A"), std::string::npos);
	EXPECT_NE(out.find("[1] 10C4:818A"), std::string::npos);
	// Rows 0 and 1 share identifiers; the first row's name is the one listed.
	EXPECT_EQ(out.find("ADS/Tech"), std::string::npos);

	wchar_t serial[32] = L"";
	// The last argument is the buffer's size in wide characters, not bytes.
	ASSERT_EQ(hid_get_serial_number_string(dev_->handle, serial, 32), 0);
	EXPECT_STREQ(serial, L"SECOND");
}

// The listing line comes out before the open is attempted, so the refusal follows it and names the
// same identifiers. The pointer stays null, leaving the caller nothing to close.
TEST_F(SimulatedReceiver, RefusedOpenNamesTheDeviceAndReleasesEverything)
{
	configure("devices none\n" + kStickB + "refuse-open 1\n");
	start_capture();
	EXPECT_EQ(corvane_open(&dev_, 0), -1);
	EXPECT_EQ(
		stop_capture(),
		"[0] 06E1:A155 KWorld USB FM Radio SnapMusic Mobile 700 (FM700) V='KWorld' P='FM700' SN='B2'\n"
		"Opening device 06E1:A155 failed. Make sure you have the necessary permissions.\n");
	EXPECT_EQ(dev_, nullptr);
}

TEST_F(SimulatedReceiver, OpenLeavesTheDeviceUntouched)
{
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	EXPECT_TRUE(transfers(CORVANE_SIM_GET).empty());
	EXPECT_TRUE(transfers(CORVANE_SIM_SET).empty());
	// A spacing of 0 marks a record that has not been powered up; tuning, seeking and polling
	// refuse such a record with CORVANE_ERR_NODEV.
	EXPECT_EQ(dev_->spacing, 0);
	for (uint16_t r : dev_->registers)
		EXPECT_EQ(r, 0);
}

// The arguments of corvane_start, the two register values they must produce, and the spacing and
// band limits in kHz that the record must then hold.
struct PowerUpCase {
	uint8_t space, band, de;
	uint16_t sysconfig1, sysconfig2;
	int32_t spacing, bottom, top;
};

// The casts make the codes print as numbers; a uint8_t would be streamed as a character.
void PrintTo(const PowerUpCase &c, std::ostream *os)
{
	*os << "space" << int(c.space) << "_band" << int(c.band) << "_de" << int(c.de);
}

class PowerUp : public SimulatedReceiver, public ::testing::WithParamInterface<PowerUpCase> {};

TEST_P(PowerUp, WritesTheFourRegistersAndRecordsTheBand)
{
	const PowerUpCase &c = GetParam();
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	ASSERT_EQ(corvane_start(dev_, c.space, c.band, c.de), 0);

	std::vector<Bytes> writes;
	for (const auto &t : transfers(CORVANE_SIM_SET))
		writes.push_back(sent(t));
	// Comparing the full list checks order and count as well as content: registers 2, 4, 5 and 6,
	// with register 3 (CHANNEL) left unwritten. Register 2 goes out as the bytes 03 48 01 followed
	// by 14 zeros.
	EXPECT_EQ(writes, (std::vector<Bytes>{register_report(2, 0x4801), register_report(4, c.sysconfig1),
					      register_report(5, c.sysconfig2), register_report(6, 0x006A)}));
	EXPECT_EQ(dev_->spacing, c.spacing);
	EXPECT_EQ(dev_->band_bottom, c.bottom);
	EXPECT_EQ(dev_->band_top, c.top);
}

// In the second register value the band code sits at bit 6 and the spacing code at bit 4: band 2
// and space 2 give 0x80 + 0x20, hence 0x10AF. For 0xFD and 0xFE the low two bits are 1 and 2,
// giving 0x10 + 0x80 and 0x109F, while the record takes 100 kHz and 87500 to 108000. A de of 1 or
// 7 adds 0x0800 to the first value, 0 adds nothing.
INSTANTIATE_TEST_SUITE_P(Start, PowerUp,
			 ::testing::Values(
				 // The host binding's settings: 100 kHz, 87.5-108 MHz, 50 us.
				 PowerUpCase{1, 0, 1, 0x1800, 0x101F, 100, 87500, 108000},
				 PowerUpCase{0, 1, 0, 0x1000, 0x104F, 200, 76000, 108000},
				 PowerUpCase{2, 2, 7, 0x1800, 0x10AF, 50, 76000, 90000},
				 // Codes past the table keep their low two bits in the chip.
				 PowerUpCase{3, 3, 0, 0x1000, 0x10FF, 100, 87500, 108000},
				 PowerUpCase{0xFD, 0xFE, 0, 0x1000, 0x109F, 100, 87500, 108000}));

TEST_F(SimulatedReceiver, StartReadsEveryRegisterThenTheScratchReport)
{
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	ASSERT_EQ(corvane_start(dev_, 1, 0, 1), 0);

	auto gets = transfers(CORVANE_SIM_GET);
	// Sixteen registers and one scratch report. This has to be an assertion that stops the test,
	// since the entries are indexed below.
	ASSERT_EQ(gets.size(), 17u);
	for (int reg = 0; reg < 16; reg++) {
		Bytes request(17, 0);
		// Report IDs are one above the register number, so register 15 is requested as ID 16. The
		// rest of the request is zero.
		request[0] = static_cast<uint8_t>(reg + 1);
		EXPECT_EQ(sent(gets[reg]), request) << "register " << reg;
	}
	EXPECT_EQ(gets[16].length, 64u);
	EXPECT_EQ(gets[16].sent[0], 20);
	EXPECT_EQ(dev_->registers[0], 0x1242);
	EXPECT_EQ(dev_->registers[1], 0x1253);
	// The firmware number is the low six bits of register 1: 0x1253 & 0x3F is 0x13, or 19.
	EXPECT_EQ(dev_->firmware, 19);
	EXPECT_EQ(dev_->software_version, 15);
	EXPECT_EQ(dev_->hardware_version, 2);
}

struct IdentityCase {
	const char *chip;
	const char *printed;
};

void PrintTo(const IdentityCase &c, std::ostream *os)
{
	// Thirteen characters cover "chipid=" and a value written as 0x and four digits. A case
	// without "chipid=" would make substr throw.
	const std::string chip = c.chip;
	*os << chip.substr(chip.find("chipid="), 13);
}

class Identification : public SimulatedReceiver, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(Identification, PrintsVersionsThenTheChip)
{
	configure(std::string(GetParam().chip) + "versions sw=15 hw=2\n");
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	// Capture begins after the open, which keeps the device listing out of the compared text.
	start_capture();
	ASSERT_EQ(corvane_start(dev_, 1, 0, 1), 0);
	EXPECT_EQ(stop_capture(), std::string("Versions: sw=15, hw=2\n") + GetParam().printed);
}

// For chipid 0x1253 the bits from 10 up give 4, printed as D; bits 6 to 9 give device type 9; the
// low six bits give firmware 19. Revision 0, as in 0x014C, prints the character before A, which is
// @. For deviceid 0x1242 the top four bits are the part number and the other twelve the
// manufacturer.
INSTANTIATE_TEST_SUITE_P(Start, Identification,
			 ::testing::Values(IdentityCase{"chip deviceid=0x1242 chipid=0x1253\n",
							"Part number:     0x1 (Si4700/01/02/03)\n"
							"Manufacturer ID: 0x242 (Silicon Labs)\n"
							"Chip revision:   D\n"
							"Device type:     0x9 (Si4703)\n"
							"Corvane firmware: 19\n"},
					   IdentityCase{"chip deviceid=0x2123 chipid=0x0440\n",
							"Part number:     0x2 (Unknown)\n"
							"Manufacturer ID: 0x123 (Unknown)\n"
							"Chip revision:   A\n"
							"Device type:     0x1 (Si4702)\n"
							"Corvane firmware: 0\n"},
					   IdentityCase{"chip deviceid=0x1242 chipid=0x014C\n",
							"Part number:     0x1 (Si4700/01/02/03)\n"
							"Manufacturer ID: 0x242 (Silicon Labs)\n"
							"Chip revision:   @\n"
							"Device type:     0x5 (Unknown)\n"
							"Corvane firmware: 12\n"},
					   IdentityCase{"chip deviceid=0x1242 chipid=0x0A0F\n",
							"Part number:     0x1 (Si4700/01/02/03)\n"
							"Manufacturer ID: 0x242 (Silicon Labs)\n"
							"Chip revision:   B\n"
							"Device type:     0x8 (Si4701)\n"
							"Corvane firmware: 15\n"},
					   IdentityCase{"chip deviceid=0x1242 chipid=0x0C00\n",
							"Part number:     0x1 (Si4700/01/02/03)\n"
							"Manufacturer ID: 0x242 (Silicon Labs)\n"
							"Chip revision:   C\n"
							"Device type:     0x0 (Si4700)\n"
							"Corvane firmware: 0\n"}));

struct StartFailure {
	corvane_sim_kind kind;
	int nth;  // counted from the start of corvane_start
	int32_t result;
	size_t writes;  // register writes that went out, the failed one included
};

void PrintTo(const StartFailure &c, std::ostream *os)
{
	*os << (c.kind == CORVANE_SIM_GET ? "read" : "write") << c.nth;
}

class StartFailures : public SimulatedReceiver, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailures, StopAtTheFailedStepWithItsCode)
{
	const StartFailure &c = GetParam();
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	// The injected -7 differs from every step code, so the printed line must show the transfer's
	// own result while the return value names the step.
	corvane_sim_fail_nth(c.kind, c.nth, -7);
	start_capture();
	EXPECT_EQ(corvane_start(dev_, 1, 0, 1), c.result);
	std::string out = stop_capture();

	EXPECT_EQ(transfers(CORVANE_SIM_SET).size(), c.writes);
	const char *line = c.kind == CORVANE_SIM_GET
				   ? "corvane_get_report: hid_get_feature_report returned -7\n"
				   : "corvane_set_report: hid_send_feature_report returned -7\n";
	// Only a prefix check, because a tolerated read failure is followed by the usual version and
	// identification lines.
	EXPECT_EQ(out.rfind(line, 0), 0u) << out;
	if (c.result != 0) {
		EXPECT_EQ(out, line);  // no versions, no identification
		EXPECT_EQ(dev_->spacing, 0);
		EXPECT_EQ(dev_->band_bottom, 0);
	}
}

// Reads count from 1 and registers from 0, so the sixth read is register 5. A failed write n
// returns -(n + 1) with n writes made: the third gives -4 and 3.
INSTANTIATE_TEST_SUITE_P(Start, StartFailures,
			 ::testing::Values(
				 // A failed read of register 5 alone does not fail the start...
				 StartFailure{CORVANE_SIM_GET, 6, 0, 4},
				 // ...but the result of reading them all is that of register 15.
				 StartFailure{CORVANE_SIM_GET, 16, -1, 0},
				 StartFailure{CORVANE_SIM_SET, 1, -2, 1},
				 StartFailure{CORVANE_SIM_SET, 2, -3, 2},
				 StartFailure{CORVANE_SIM_SET, 3, -4, 3},
				 StartFailure{CORVANE_SIM_SET, 4, -5, 4}));

// The receiver holds 0x0C00 and the shadow 0xBEEF, so a surviving 0xBEEF rules out both a stored
// reply and a cleared entry. CHANNEL suits this because the power-up does not write it; register 4
// reading 0x1800 shows that the start went on past the failure.
TEST_F(SimulatedReceiver, FailedRegisterReadKeepsTheShadowEntry)
{
	corvane_sim_set_register(3, 0x0C00);
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	dev_->registers[3] = 0xBEEF;
	corvane_sim_fail_nth(CORVANE_SIM_GET, 4, -5);  // CHANNEL
	ASSERT_EQ(corvane_start(dev_, 1, 0, 1), 0);
	EXPECT_EQ(dev_->registers[3], 0xBEEF);
	EXPECT_EQ(dev_->registers[4], 0x1800);
}

TEST_F(SimulatedReceiver, ScratchVersionsAreStoredAndPrinted)
{
	// 200 does not fit a signed byte, so reading the version as signed would show as a negative
	// number.
	configure("versions sw=7 hw=200\n");
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	start_capture();
	EXPECT_EQ(corvane_get_scratch_page_versions(dev_), 0);
	EXPECT_EQ(stop_capture(), "Versions: sw=7, hw=200\n");
	EXPECT_EQ(dev_->software_version, 7);
	EXPECT_EQ(dev_->hardware_version, 200);
}

TEST_F(SimulatedReceiver, FailedScratchReadPrintsTwoLinesAndKeepsTheVersions)
{
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	// Planted non-zero values, so that a failed read which cleared the versions would be noticed.
	dev_->software_version = 3;
	dev_->hardware_version = 4;
	corvane_sim_fail_nth(CORVANE_SIM_GET, 1, -32);
	start_capture();
	EXPECT_EQ(corvane_get_scratch_page_versions(dev_), CORVANE_ERR_XFER);
	EXPECT_EQ(stop_capture(), "corvane_get_report: hid_get_feature_report returned -32\n"
				  "corvane_get_scratch: corvane_get_report returned -32\n");
	EXPECT_EQ(dev_->software_version, 3);
	EXPECT_EQ(dev_->hardware_version, 4);
}

TEST_F(SimulatedReceiver, FailedScratchReadDoesNotFailTheStart)
{
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	// The scratch report is the seventeenth read, after the sixteen registers. "Part number:"
	// straight after the two error lines shows that no "Versions:" line is printed.
	corvane_sim_fail_nth(CORVANE_SIM_GET, 17, -1);
	start_capture();
	EXPECT_EQ(corvane_start(dev_, 1, 0, 1), 0);
	std::string out = stop_capture();
	EXPECT_EQ(out.rfind("corvane_get_report: hid_get_feature_report returned -1\n"
			    "corvane_get_scratch: corvane_get_report returned -1\n"
			    "Part number:",
			    0),
		  0u)
		<< out;
}

TEST_F(SimulatedReceiver, LedReportCarriesTheStateUnchanged)
{
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	// A state other than 0 or 1 shows that the byte is passed through as given, not reduced to on
	// or off.
	EXPECT_EQ(corvane_set_led_state(dev_, 0x20), 0);
	auto sets = transfers(CORVANE_SIM_SET);
	ASSERT_EQ(sets.size(), 1u);
	Bytes expected(17, 0);
	expected[0] = 0x13;
	expected[1] = 0x35;
	expected[2] = 0x20;
	EXPECT_EQ(sent(sets[0]), expected);
	EXPECT_EQ(corvane_sim_led_state(), 0x20);

	// The count starts when the fault is set, so 1 means the next write, although one has already
	// been made.
	corvane_sim_fail_nth(CORVANE_SIM_SET, 1, -9);
	start_capture();
	EXPECT_EQ(corvane_set_led_state(dev_, 1), CORVANE_ERR_XFER);
	EXPECT_EQ(stop_capture(), "corvane_set_report: hid_send_feature_report returned -9\n");
}

}  // namespace
