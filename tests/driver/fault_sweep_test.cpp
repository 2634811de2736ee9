// SPDX-License-Identifier: MIT
// Every transfer of a successful run, made to fail one at a time. The places
// come from the transcript of that run, so a new transfer is swept as soon as
// the driver makes it. For each one: the result, the lines printed, the
// transfers that still follow, the register shadow and the poll's memory of
// the last group, and nothing left open or allocated.
#include "driver_test_support.h"
#include "corvane_values.h"
#include "registers.h"

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

using namespace corvane_test;
using namespace corvane;

namespace {

constexpr int kHidFailure = -1;  // what hidapi returns for a failed transfer

std::vector<corvane_sim_transfer> whole_transcript()
{
	std::vector<corvane_sim_transfer> out(corvane_sim_transcript_size());
	for (size_t i = 0; i < out.size(); i++)
		corvane_sim_transcript_get(i, &out[i]);
	return out;
}

// One transfer of the successful run: what it was and where it stood.
struct Position {
	size_t index;           // in the whole transcript
	corvane_sim_kind kind;  // and its place among transfers of this kind:
	int nth;                // from 1, as the fault injection counts
	int report;             // report ID sent (0 for an open)
};

std::vector<Position> positions_of(const std::vector<corvane_sim_transfer> &run)
{
	std::vector<Position> out;
	std::map<int, int> seen;
	for (size_t i = 0; i < run.size(); i++) {
		const int report = run[i].kind == CORVANE_SIM_OPEN ? 0 : run[i].sent[0];
		out.push_back({i, run[i].kind, ++seen[run[i].kind], report});
	}
	return out;
}

std::string describe(const Position &p)
{
	static const char *const names[] = {"feature get", "feature set", "input read", "open", "close"};
	std::ostringstream s;
	s << "failing transfer " << p.index << ": " << names[p.kind] << " #" << p.nth << " (report "
	  << p.report << ")";
	return s.str();
}

// The transfers of a run, as kind and bytes sent, to compare two runs.
std::vector<std::pair<int, Bytes>> sent_sequence(const std::vector<corvane_sim_transfer> &run)
{
	std::vector<std::pair<int, Bytes>> out;
	for (const auto &t : run)
		if (t.kind == CORVANE_SIM_OPEN)
			out.emplace_back(t.kind, Bytes(t.sent, t.sent + 4));
		else if (t.kind == CORVANE_SIM_READ)  // only the report ID is prepared
			out.emplace_back(t.kind, Bytes{t.sent[0], static_cast<uint8_t>(t.length)});
		else
			out.emplace_back(t.kind, sent(t));
	return out;
}

// The shadow after `run`, from `before`: a read that succeeded stores what it
// carried, a failed one keeps the entry, and a write leaves the value it sent
// whether or not it arrived (the shadow is edited before the write).
std::array<uint16_t, REGISTER_COUNT> replay_shadow(std::array<uint16_t, REGISTER_COUNT> shadow,
						   const std::vector<corvane_sim_transfer> &run)
{
	for (const auto &t : run) {
		const int reg = t.sent[0] - 1;
		switch (t.kind) {
		case CORVANE_SIM_GET:
			if (t.result >= 0 && reg >= 0 && reg < REGISTER_COUNT)
				shadow[reg] = static_cast<uint16_t>(t.reply[1] << 8 | t.reply[2]);
			break;
		case CORVANE_SIM_SET:
			if (reg >= 0 && reg < REGISTER_COUNT)
				shadow[reg] = static_cast<uint16_t>(t.sent[1] << 8 | t.sent[2]);
			break;
		case CORVANE_SIM_READ:
			if (t.result == RDS_REPORT_LENGTH)
				for (int i = 0; i < 6; i++)
					shadow[STATUSRSSI + i] = static_cast<uint16_t>(
						t.reply[1 + 2 * i] << 8 | t.reply[2 + 2 * i]);
			break;
		default:
			break;
		}
	}
	return shadow;
}

std::array<uint16_t, REGISTER_COUNT> shadow_of(const corvane_device *dev)
{
	std::array<uint16_t, REGISTER_COUNT> out{};
	if (dev != nullptr)
		std::memcpy(out.data(), dev->registers, sizeof dev->registers);
	return out;
}

std::string get_line(int value)
{
	return "corvane_get_report: hid_get_feature_report returned " + std::to_string(value) + "\n";
}

std::string set_line(int value)
{
	return "corvane_set_report: hid_send_feature_report returned " + std::to_string(value) + "\n";
}

// The five identification lines for a shadow, as the power-up prints them.
std::string identification(uint16_t deviceid, uint16_t chipid)
{
	const unsigned pn = deviceid >> DEVICEID_PN_SHIFT, mfg = deviceid & DEVICEID_MFGID;
	const auto dev = static_cast<uint16_t>((chipid & CHIPID_DEV) >> CHIPID_DEV_SHIFT);
	const corvane::DeviceType *type = corvane::device_type_for_code(dev);
	char buf[512];
	snprintf(buf, sizeof buf,
		 "Part number:     0x%X (%s)\nManufacturer ID: 0x%03X (%s)\nChip revision:   %c\n"
		 "Device type:     0x%X (%s)\nCorvane firmware: %d\n",
		 pn, pn == PN_SI470X ? "Si4700/01/02/03" : "Unknown", mfg,
		 mfg == MFGID_SILICON_LABS ? "Silicon Labs" : "Unknown",
		 'A' - 1 + (chipid >> CHIPID_REV_SHIFT), dev, type != nullptr ? type->name : "Unknown",
		 chipid & CHIPID_FIRMWARE);
	return buf;
}

// What one run of an operation left behind.
struct Outcome {
	int32_t result = 0;
	std::string printed;
	std::vector<corvane_sim_transfer> transfers;
	std::array<uint16_t, REGISTER_COUNT> shadow_before{};
	std::array<uint16_t, REGISTER_COUNT> shadow_after{};
};

class FaultSweep : public SimulatedReceiver {
protected:
	// Brings the receiver into the state the operation starts from.
	std::function<void()> prepare;
	// The operation under test; returns its result.
	std::function<int32_t()> operation;

	Outcome run(const Position *failing)
	{
		start_capture();  // what the preparation prints is not under test
		prepare();
		stop_capture();
		Outcome out;
		out.shadow_before = shadow_of(dev_);
		corvane_sim_transcript_clear();
		if (failing != nullptr)
			corvane_sim_fail_nth(failing->kind, failing->nth, kHidFailure);
		start_capture();
		out.result = operation();
		out.printed = stop_capture();
		out.transfers = whole_transcript();
		out.shadow_after = shadow_of(dev_);
		return out;
	}

	// The successful run, and one run per transfer of it with that transfer
	// failing, handed to `check`.
	void
	sweep(const std::function<void(const Position &, const Outcome &ok, const Outcome &failed)> &check)
	{
		const Outcome ok = run(nullptr);
		const auto positions = positions_of(ok.transfers);
		ASSERT_FALSE(positions.empty());
		for (const Position &p : positions) {
			SCOPED_TRACE(describe(p));
			const Outcome failed = run(&p);
			ASSERT_EQ(failed.transfers.at(p.index).result, kHidFailure)
				<< "the fault hit another transfer";
			EXPECT_EQ(replay_shadow(failed.shadow_before, failed.transfers), failed.shadow_after);
			check(p, ok, failed);
		}
	}

	// The transfers of `ok` up to and including `p`, then those listed after.
	static std::vector<std::pair<int, Bytes>> expected_transfers(const Outcome &ok, const Position &p,
								     const std::vector<size_t> &then = {})
	{
		auto all = sent_sequence(ok.transfers);
		std::vector<std::pair<int, Bytes>> out(all.begin(),
						       all.begin() + static_cast<long>(p.index) + 1);
		for (size_t i : then)
			out.push_back(all.at(i));
		return out;
	}

	void close_record()
	{
		corvane_close(dev_);
		dev_ = nullptr;
		EXPECT_EQ(corvane_sim_open_handles(), 0);
		EXPECT_EQ(corvane_sim_live_enumerations(), 0);
	}

	void fresh_receiver(const std::string &config)
	{
		close_record();
		corvane_sim_reset();
		configure("pace fast\nversions sw=15 hw=2\n" + config);
	}

	// A receiver powered up as the host binding does it, the poll's memory
	// holding `last_group`.
	void powered_up_receiver(const std::string &config)
	{
		fresh_receiver(config);
		ASSERT_EQ(corvane_open(&dev_, 0), 0);
		ASSERT_EQ(corvane_start(dev_, 1, 0, 1), 0);
		remember(last_group);
	}

	// Makes the poll's memory equal `group`.
	void remember(const std::array<uint16_t, 4> &group)
	{
		plant_report(STATUSRSSI_RDSR, group);
		corvane_reading r;
		const int32_t ret = corvane_read_rds(dev_, &r);
		ASSERT_TRUE(ret == 0 || ret == CORVANE_RDS_REPEAT) << ret;
	}

	// Whether the poll's memory equals `group`: then a poll of it repeats.
	bool remembers(const std::array<uint16_t, 4> &group)
	{
		plant_report(STATUSRSSI_RDSR, group);
		corvane_reading r;
		return corvane_read_rds(dev_, &r) == CORVANE_RDS_REPEAT;
	}

	static void plant_report(uint16_t status, const std::array<uint16_t, 4> &group,
				 uint16_t readchan = 75)
	{
		corvane_sim_set_register(STATUSRSSI, status);
		corvane_sim_set_register(READCHAN, readchan);
		for (int i = 0; i < 4; i++)
			corvane_sim_set_register(RDSA + i, group[static_cast<size_t>(i)]);
	}

	const std::array<uint16_t, 4> last_group = {0x2205, 0x0548, 0xA6A8, 0x5241};
	const std::array<uint16_t, 4> new_group = {0x2205, 0x0549, 0xAABB, 0x4449};
};

TEST_F(FaultSweep, OpenAndPowerUp)
{
	corvane_device sentinel{};
	corvane_device *record = &sentinel;
	int32_t open_result = 0;
	prepare = [&] {
		fresh_receiver("");
		record = &sentinel;
	};
	operation = [&] {
		open_result = corvane_open(&record, 0);
		if (open_result != 0)
			return open_result;
		dev_ = record;
		return corvane_start(dev_, 1, 0, 1);
	};

	sweep([&](const Position &p, const Outcome &ok, const Outcome &failed) {
		const std::string listing = ok.printed.substr(0, ok.printed.find('\n') + 1);
		const auto &s = failed.shadow_after;
		const std::string versions = "Versions: sw=15, hw=2\n";
		if (p.kind == CORVANE_SIM_OPEN) {
			EXPECT_EQ(open_result, -1);
			EXPECT_EQ(record, &sentinel) << "the caller's pointer is unchanged";
			EXPECT_EQ(
				failed.printed,
				listing +
					"Opening device 10C4:818A failed. Make sure you have the necessary permissions.\n");
			EXPECT_EQ(sent_sequence(failed.transfers), expected_transfers(ok, p));
		} else if (p.kind == CORVANE_SIM_GET && p.report == SCRATCH_REPORT_ID) {
			EXPECT_EQ(failed.result, 0) << "a failed scratch read does not fail the power-up";
			EXPECT_EQ(dev_->software_version, 0);
			EXPECT_EQ(dev_->hardware_version, 0);
			EXPECT_EQ(failed.printed,
				  listing + get_line(kHidFailure) +
					  "corvane_get_scratch: corvane_get_report returned -1\n" +
					  identification(s[DEVICEID], s[CHIPID]));
			EXPECT_EQ(sent_sequence(failed.transfers), sent_sequence(ok.transfers));
		} else if (p.kind == CORVANE_SIM_GET && p.report - 1 < RDSD) {
			// Registers 0 to 14: the entry keeps its 0, the power-up goes on.
			EXPECT_EQ(failed.result, 0);
			EXPECT_EQ(dev_->firmware, s[CHIPID] & CHIPID_FIRMWARE);
			EXPECT_EQ(dev_->spacing, 100);
			EXPECT_EQ(failed.printed, listing + get_line(kHidFailure) + versions +
							  identification(s[DEVICEID], s[CHIPID]));
			EXPECT_EQ(sent_sequence(failed.transfers), sent_sequence(ok.transfers));
		} else {
			// The read of register 15 or one of the four writes: the
			// power-up stops there with the step's code.
			static const std::map<int, int32_t> codes = {{RDSD + 1, -1},
								     {POWERCFG + 1, -2},
								     {SYSCONFIG1 + 1, -3},
								     {SYSCONFIG2 + 1, -4},
								     {SYSCONFIG3 + 1, -5}};
			ASSERT_TRUE(codes.count(p.report));
			EXPECT_EQ(failed.result, codes.at(p.report));
			EXPECT_EQ(failed.printed,
				  listing + (p.kind == CORVANE_SIM_GET ? get_line(kHidFailure)
								       : set_line(kHidFailure)));
			EXPECT_EQ(sent_sequence(failed.transfers), expected_transfers(ok, p));
			EXPECT_EQ(dev_->firmware, p.report == RDSD + 1 ? 0 : s[CHIPID] & CHIPID_FIRMWARE);
			EXPECT_EQ(dev_->spacing, 0);
			EXPECT_EQ(dev_->band_bottom, 0);
			EXPECT_EQ(dev_->band_top, 0);
		}
		// The record from a failed power-up still answers: the host keeps it.
		if (dev_ != nullptr) {
			EXPECT_EQ(corvane_set_led_state(dev_, 1), 0);
		}
		close_record();
	});
}

TEST_F(FaultSweep, TuneAndReadBack)
{
	int32_t tune_result = 0;
	prepare = [&] {
		powered_up_receiver("station freq=95.0\nstation freq=100.0\ntune reads=3\n");
		ASSERT_EQ(corvane_set_freq(dev_, 95000), 0);
	};
	// As the host binding's setFrequency: tune, then read the channel back.
	operation = [&] {
		tune_result = corvane_set_freq(dev_, 100000);
		if (tune_result < 0)
			return tune_result;
		int32_t freq = 0;
		corvane_get_freq(dev_, &freq);
		return freq;
	};

	sweep([&](const Position &p, const Outcome &ok, const Outcome &failed) {
		ASSERT_EQ(ok.result, 100000);
		const size_t final_write = ok.transfers.size() - 2;
		const size_t read_back = ok.transfers.size() - 1;
		if (p.kind == CORVANE_SIM_SET && p.nth == 1) {
			EXPECT_EQ(failed.result, CORVANE_ERR_XFER);
			EXPECT_EQ(sent_sequence(failed.transfers), expected_transfers(ok, p))
				<< "no wait, no read-back";
			EXPECT_EQ(failed.shadow_after[CHANNEL], CHANNEL_TUNE | 125);
			EXPECT_EQ(failed.printed, set_line(kHidFailure));
		} else if (p.kind == CORVANE_SIM_SET) {
			EXPECT_EQ(failed.result, CORVANE_ERR_XFER);
			EXPECT_EQ(sent_sequence(failed.transfers), expected_transfers(ok, p));
			EXPECT_EQ(failed.shadow_after[CHANNEL], 125) << "TUNE is clear in the shadow";
			EXPECT_EQ(failed.printed, set_line(kHidFailure));
		} else if (p.index == read_back) {
			EXPECT_EQ(failed.result, 95000) << "the channel the shadow held before";
			EXPECT_EQ(failed.printed, get_line(kHidFailure));
		} else {
			// A status read: the wait ends, the tune is still ended.
			EXPECT_EQ(tune_result, 0);
			EXPECT_EQ(sent_sequence(failed.transfers),
				  expected_transfers(ok, p, {final_write, read_back}));
			EXPECT_EQ(failed.printed, get_line(kHidFailure)) << "no \"tune does not complete\"";
		}
		EXPECT_TRUE(remembers(last_group)) << "a tune leaves the poll's memory alone";
	});
}

TEST_F(FaultSweep, SeekStart)
{
	prepare = [&] { powered_up_receiver("station freq=95.0\nstation freq=100.0\n"); };
	operation = [&] { return corvane_start_seek(dev_, 1, 1); };

	sweep([&](const Position &, const Outcome &ok, const Outcome &failed) {
		ASSERT_EQ(ok.transfers.size(), 1u);
		EXPECT_EQ(failed.result, CORVANE_ERR_XFER);
		EXPECT_EQ(failed.shadow_after[POWERCFG],
			  POWERCFG_DMUTE | POWERCFG_RDSM | POWERCFG_ENABLE | POWERCFG_SEEK | POWERCFG_SEEKUP)
			<< "the shadow keeps the bits that did not arrive";
		EXPECT_EQ(failed.printed, set_line(kHidFailure));
		EXPECT_TRUE(remembers(last_group));
	});
}

// Reports the poll meets, each swept: a new group, a repeat, no RDS, and the
// end of a seek with and without a group.
struct PollCase {
	const char *name;
	uint16_t status;
	bool new_group;
	int32_t result;
};

void PrintTo(const PollCase &c, std::ostream *os)
{
	*os << c.name;
}

class PollFaultSweep : public FaultSweep, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollFaultSweep, EveryTransferOfThePoll)
{
	const PollCase &c = GetParam();
	corvane_reading reading;
	const std::array<uint16_t, 4> &group = c.new_group ? new_group : last_group;
	prepare = [&] {
		powered_up_receiver("");
		dev_->registers[POWERCFG] |= POWERCFG_SEEK;
		plant_report(static_cast<uint16_t>(c.status | STATUSRSSI_RDSS | STATUSRSSI_ST | 42), group,
			     125);
		memset(&reading, 0xAB, sizeof reading);
	};
	operation = [&] { return corvane_read_rds(dev_, &reading); };

	sweep([&](const Position &p, const Outcome &ok, const Outcome &failed) {
		ASSERT_EQ(ok.result, c.result);
		if (p.kind == CORVANE_SIM_READ) {
			corvane_reading untouched;
			memset(&untouched, 0xAB, sizeof untouched);
			EXPECT_EQ(failed.result, CORVANE_ERR_XFER);
			// NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): every byte, padding too, as poisoned
			EXPECT_EQ(memcmp(&reading, &untouched, sizeof reading), 0)
				<< "the reading is not written";
			EXPECT_EQ(failed.shadow_after, failed.shadow_before);
			EXPECT_EQ(failed.printed, "");
			EXPECT_EQ(sent_sequence(failed.transfers), expected_transfers(ok, p));
			EXPECT_TRUE(remembers(last_group));
			return;
		}
		// A failed clean-up write: ignored, the other one is still made.
		EXPECT_EQ(failed.result, c.result);
		EXPECT_EQ(failed.printed, set_line(kHidFailure));
		EXPECT_EQ(sent_sequence(failed.transfers), sent_sequence(ok.transfers));
		EXPECT_EQ(failed.shadow_after[POWERCFG] & POWERCFG_SEEK, 0);
		EXPECT_EQ(failed.shadow_after[CHANNEL] & CHANNEL_TUNE, 0);
		// The whole reading, as without the fault.
		for (size_t i = 0; i < 4; i++) {
			EXPECT_EQ(reading.block[i], group[i]);
			EXPECT_EQ(reading.err[i], 0);
		}
		EXPECT_EQ(reading.rds_synchronized, 1);
		EXPECT_EQ(reading.stereo, 1);
		EXPECT_EQ(reading.rssi, 42);
		EXPECT_EQ(reading.frequency, 100000);
		EXPECT_TRUE(remembers(c.result == CORVANE_RDS_NOT_READY ? last_group : group));
	});
}

INSTANTIATE_TEST_SUITE_P(
	Reports, PollFaultSweep,
	::testing::Values(PollCase{"NewGroup", STATUSRSSI_RDSR, true, 0},
			  PollCase{"Repeat", STATUSRSSI_RDSR, false, CORVANE_RDS_REPEAT},
			  PollCase{"NoRds", 0, true, CORVANE_RDS_NOT_READY},
			  PollCase{"SeekEndsWithGroup", STATUSRSSI_RDSR | STATUSRSSI_STC, true, 0},
			  PollCase{"SeekFailsWithoutGroup", STATUSRSSI_SFBL, true, CORVANE_RDS_NOT_READY}),
	[](const ::testing::TestParamInfo<PollCase> &info) { return std::string(info.param.name); });

}  // namespace
