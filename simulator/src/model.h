// SPDX-License-Identifier: MIT
// model.h - the simulated stick: configuration, stations and the chip.
//
// The rule for the oracle: the chip model here and the fuzz targets' oracle
// write the chip's facts out from its datasheet (register names and bits,
// band and spacing codes, which parts have RDS) and do not take them from
// the driver's registers.h or chip tables, since they are what the driver is
// checked against and a slip shared by both would pass unseen. Everything
// else, the simulator's configuration and the tools included, uses
// registers.h and the chip tables.
#ifndef CORVANE_SIM_MODEL_H
#define CORVANE_SIM_MODEL_H

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane_sim {

// Register numbers and the bits the model acts on, as the chip names them.
enum Register : int {
	kDeviceId = 0,
	kChipId = 1,
	kPowerCfg = 2,
	kChannel = 3,
	kSysConfig1 = 4,
	kSysConfig2 = 5,
	kSysConfig3 = 6,
	kStatusRssi = 10,
	kReadChan = 11,
	kRdsA = 12,
	kRdsD = 15,
	kRegisterCount = 16
};

constexpr uint16_t kPowerCfgSkMode = 0x0400;
constexpr uint16_t kPowerCfgSeekUp = 0x0200;
constexpr uint16_t kPowerCfgSeek = 0x0100;
constexpr uint16_t kPowerCfgDisable = 0x0040;
constexpr uint16_t kPowerCfgEnable = 0x0001;
constexpr uint16_t kChannelTune = 0x8000;
constexpr uint16_t kChannelChan = 0x03FF;
constexpr uint16_t kChipIdDev = 0x03C0;
constexpr int kChipIdDevShift = 6;
// The device types (CHIPID's DEV) of the parts without an RDS decoder.
constexpr uint16_t kDevSi4700 = 0x0;
constexpr uint16_t kDevSi4702 = 0x1;
constexpr uint16_t kSysConfig1Rds = 0x1000;
constexpr int kSysConfig2BandShift = 6;
constexpr int kSysConfig2SpaceShift = 4;
constexpr uint16_t kStatusRdsr = 0x8000;
constexpr uint16_t kStatusStc = 0x4000;
constexpr uint16_t kStatusSfBl = 0x2000;
constexpr uint16_t kStatusRdss = 0x0800;
constexpr int kStatusBleraShift = 9;
constexpr uint16_t kStatusSt = 0x0100;
constexpr uint16_t kStatusRssiMask = 0x00FF;
constexpr int kReadChanBlerbShift = 14;
constexpr int kReadChanBlercShift = 12;
constexpr int kReadChanBlerdShift = 10;
constexpr uint16_t kReadChanChan = 0x03FF;

// What the chip reports on a channel where no station transmits.
constexpr int kNoStationRssi = 8;
// Error level the chip gives a block it could not receive.
constexpr int kMissingBlockError = 3;

// HID reports of the stick.
constexpr int kRegisterReportLength = 17;  // report n + 1 carries register n
// The stick's feature reports 1 to 16 and 19 are three bytes, ID included:
// a get is answered with that much, whatever the buffer.
constexpr int kShortFeatureLength = 3;
constexpr unsigned char kRdsReportId = 18;
constexpr int kRdsReportLength = 13;  // ID, then registers 10 to 15
constexpr unsigned char kLedReportId = 19;
constexpr unsigned char kLedCommand = 0x35;
constexpr unsigned char kScratchReportId = 20;
constexpr int kScratchReportLength = 64;

// 16 bits as the stick's reports carry them: high byte first.
inline void put_be16(unsigned char *p, uint16_t v)
{
	p[0] = static_cast<unsigned char>(v >> 8);
	p[1] = static_cast<unsigned char>(v & 0xFF);
}

// One RDS group as captured; a missing block is sent as 0 with error level 3.
struct Group {
	std::array<uint16_t, 4> block{};
	std::array<bool, 4> missing{};
};

// The groups of one station. A capture's are shared by every station that
// plays it and every copy of the settings; a group appended to a shared list
// goes to a copy of its own.
class Groups {
public:
	Groups() = default;
	explicit Groups(std::shared_ptr<std::vector<Group>> list) : list_(std::move(list)) {}
	bool empty() const { return size() == 0; }
	size_t size() const { return list_ ? list_->size() : 0; }
	const Group &operator[](size_t i) const { return (*list_)[i]; }
	void clear() { list_.reset(); }
	void push_back(const Group &g)
	{
		if (!list_ || list_.use_count() > 1)
			list_ = std::make_shared<std::vector<Group>>(list_ ? *list_ : std::vector<Group>{});
		list_->push_back(g);
	}

private:
	std::shared_ptr<std::vector<Group>> list_;
};

enum class EndMode { Loop, Idle, Silent };
enum class Pace { Realtime, Fast };

struct Station {
	int32_t freq_kHz = 0;
	Groups groups;
	int rssi = 45;
	bool stereo = true;
	int errors = 0;  // error level of received blocks
	int repeat = 1;  // input reports per group
	EndMode end = EndMode::Loop;
};

// The stick attached unless the configuration says otherwise: its USB
// identifiers, and a Si4703 of revision D with firmware 19 from Silicon Labs.
constexpr uint16_t kDefaultVendorId = 0x10C4;
constexpr uint16_t kDefaultProductId = 0x818A;
constexpr char kDefaultManufacturer[] = "Silicon Labs";  // plain ASCII, for the configuration too
constexpr char kDefaultProduct[] = "FM Radio";
constexpr uint16_t kDefaultDeviceId = 0x1242;
constexpr uint16_t kDefaultChipId = 0x1253;
// More sticks than a USB hub holds; bounds what a typo can allocate.
constexpr int kMaxSticks = 16;

struct AttachedDevice {
	uint16_t vid = kDefaultVendorId;
	uint16_t pid = kDefaultProductId;
	std::optional<std::wstring> manufacturer;
	std::optional<std::wstring> product;
	std::optional<std::wstring> serial;
	std::optional<std::string> path;  // generated from the position when absent
};

constexpr int kTuneNever = -1;

// What the chip of one attached stick is and receives.
struct StickSettings {
	uint16_t deviceid = kDefaultDeviceId;
	uint16_t chipid = kDefaultChipId;
	std::vector<Station> stations;
};

// Everything the configuration text decides, apart from faults.
struct Settings {
	std::vector<AttachedDevice> devices;
	bool devices_configured = false;  // a device line replaced the default stick
	int devices_version = 0;          // changes whenever the list does
	// By position among the attached devices (the n-th device line); a
	// device beyond the end has the defaults and no station.
	std::vector<StickSettings> sticks;
	uint8_t sw_version = 15;
	uint8_t hw_version = 2;
	int tune_reads = 2;  // or kTuneNever
	int seek_reports = 1;
	Pace pace = Pace::Realtime;
	bool exclusive = false;
	bool refuse_open = false;

	const StickSettings &stick(size_t index) const;
	StickSettings &stick(size_t index);  // grows the list to reach it
};

// The default settings: one stick, no stations; pace from CORVANE_SIM_PACE.
Settings default_settings();

// A fault requested by configuration, counted from the moment it is applied.
struct FaultRequest {
	int kind = 0;  // corvane_sim_kind
	int nth = 1;
	int value = -1;
	bool short_read = false;  // value is then the length
};

// Applies configuration text to `settings` and appends its faults. Returns
// false with "ORIGIN:LINE: message" in `error`; `settings` may then be half
// changed, so callers work on a copy.
bool apply_config(const std::string &text, const char *origin, Settings &settings,
		  std::vector<FaultRequest> &faults, std::string &error);

// Reads a capture file: one group a line, four 4-digit hex blocks or "----",
// at least one group; a regular file or a pipe, read once.
// `bytes` gets the size of the file.
bool load_capture(const std::string &path, std::vector<Group> &groups, std::string &error,
		  size_t *bytes = nullptr);

// One input report's six registers (10 to 15).
using ReportRegisters = std::array<uint16_t, 6>;

// The chip inside one attached stick: the `stick`-th of the settings.
class Chip {
public:
	using Clock = std::chrono::steady_clock;

	explicit Chip(const Settings *settings, size_t stick = 0);

	// Feature-report view of the registers.
	uint16_t read_register(int reg);  // a STATUSRSSI read advances a tune
	void write_register(int reg, uint16_t value);
	// The register as it stands, without side effects.
	uint16_t peek_register(int reg) const;
	// Plants a value; for registers 10 to 15 the next input report carries it.
	void plant_register(int reg, uint16_t value);
	void set_identification(uint16_t deviceid, uint16_t chipid);

	// Whether an input report would come at all (false: silent end of a capture).
	bool has_report() const;
	// When the next input report is due under the current pace.
	Clock::time_point next_report_time() const;
	ReportRegisters next_report(Clock::time_point now);

	uint8_t led() const { return led_; }
	void set_led(uint8_t state) { led_ = state; }

private:
	struct Band {
		int32_t bottom_kHz;
		int32_t top_kHz;
		int32_t spacing_kHz;
		int top_channel() const { return (top_kHz - bottom_kHz) / spacing_kHz; }
	};
	Band band() const;
	// -1 outside the band.
	static int channel_of(int32_t freq_kHz, const Band &b);
	// Whether channel_of(freq_kHz, b) == channel.
	static bool on_channel(int32_t freq_kHz, int channel, const Band &b);
	const Station *station_on(int channel) const;
	// The station on the channel, once no tune or seek is running.
	const Station *station_heard() const;
	// RDS is switched on and the part has a decoder (Si4701, Si4703).
	bool rds_on() const;
	void move_to(int channel);
	void start_tune(int channel);
	void start_seek();
	void advance_operation();
	std::array<uint16_t, 2> status() const;  // STATUSRSSI and READCHAN
	std::array<uint16_t, 2> status_with(const Station *st) const;

	const StickSettings &mine() const { return settings_->stick(stick_); }

	const Settings *settings_;
	size_t stick_;
	std::array<uint16_t, kRegisterCount> regs_{};
	std::array<std::optional<uint16_t>, kRegisterCount> planted_{};  // held for the next report
	bool powered_ = false;
	int channel_ = 0;  // READCHAN
	enum class Op { None, Tune, Seek } op_ = Op::None;
	int op_left_ = 0;  // reads or reports until the operation completes
	int op_target_ = 0;
	bool op_fails_ = false;
	bool stc_ = false;
	bool sfbl_ = false;
	bool rdsr_ = false;          // the last report carried a new group
	std::array<int, 4> bler_{};  // error levels of the blocks in RDSA to RDSD
	size_t group_index_ = 0;
	int group_sent_ = 0;  // reports the current group has gone out in
	bool has_reported_ = false;
	Clock::time_point last_report_{};
	uint8_t led_ = 0;
};

}  // namespace corvane_sim

#endif
