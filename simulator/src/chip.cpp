// SPDX-License-Identifier: MIT
// chip.cpp - the receiver chip: registers, tune, seek and the RDS stream.
#include "model.h"

namespace corvane_sim {

namespace {

// One RDS group is 104 bits at 1187.5 bit/s (87.579 ms): about 11.4 a second.
constexpr std::chrono::microseconds kGroupPeriod{87579};

bool read_only(int reg)
{
	return reg == kDeviceId || reg == kChipId || reg >= kStatusRssi;
}

}  // namespace

Chip::Chip(const Settings *settings, size_t stick) : settings_(settings), stick_(stick)
{
	set_identification(mine().deviceid, mine().chipid);
}

void Chip::set_identification(uint16_t deviceid, uint16_t chipid)
{
	regs_[kDeviceId] = deviceid;
	regs_[kChipId] = chipid;
}

// The chip's own band and spacing fields, kept here apart from the driver's
// table on purpose: the model checks the driver's edges rather than sharing them.
Chip::Band Chip::band() const
{
	const int band_code = (regs_[kSysConfig2] >> kSysConfig2BandShift) & 3;
	const int space_code = (regs_[kSysConfig2] >> kSysConfig2SpaceShift) & 3;
	Band b{87500, 108000, 100};
	if (band_code == 1)
		b = {76000, 108000, 100};
	else if (band_code == 2)
		b = {76000, 90000, 100};
	// Code 3 is reserved on the chip; it is read as the 100 kHz default.
	static constexpr int32_t kSpacing_kHz[4] = {200, 100, 50, 100};
	b.spacing_kHz = kSpacing_kHz[space_code];
	return b;
}

int Chip::channel_of(int32_t freq_kHz, const Band &b)
{
	if (freq_kHz < b.bottom_kHz || freq_kHz > b.top_kHz)
		return -1;
	// A frequency between two channels belongs to the lower one, as the driver rounds.
	return (freq_kHz - b.bottom_kHz) / b.spacing_kHz;
}

bool Chip::on_channel(int32_t freq_kHz, int channel, const Band &b)
{
	if (freq_kHz < b.bottom_kHz || freq_kHz > b.top_kHz)
		return channel == -1;
	// channel_of without its division, which every poll would pay per station.
	const int32_t offset = freq_kHz - b.bottom_kHz - channel * b.spacing_kHz;
	return offset >= 0 && offset < b.spacing_kHz;
}

const Station *Chip::station_on(int channel) const
{
	const Band b = band();
	for (const Station &s : mine().stations)
		if (on_channel(s.freq_kHz, channel, b))
			return &s;
	return nullptr;
}

void Chip::move_to(int channel)
{
	channel_ = channel;
	// Every completed tune or seek starts the station's capture from the top,
	// so a test knows which group comes first.
	group_index_ = 0;
	group_sent_ = 0;
}

void Chip::start_tune(int channel)
{
	op_ = Op::Tune;
	op_target_ = channel;
	op_fails_ = false;
	stc_ = sfbl_ = false;
	op_left_ = settings_->tune_reads;
	if (op_left_ == 0) {
		stc_ = true;
		move_to(op_target_);
	}
}

void Chip::start_seek()
{
	const Band b = band();
	const int top = b.top_channel();
	const bool up = regs_[kPowerCfg] & kPowerCfgSeekUp;
	const bool wrap = !(regs_[kPowerCfg] & kPowerCfgSkMode);
	const int start = channel_ < 0 ? 0 : (channel_ > top ? top : channel_);

	// The seek walks channel by channel from `start`, at most `top` steps,
	// and stops on the first station. That walk is worked out per station:
	// the nearest one in the seek direction wins, counted around the band
	// when the seek wraps.
	const int channels = top + 1;
	int best_steps = 0;  // 0: no station ahead
	for (const Station &s : mine().stations) {
		const int channel = channel_of(s.freq_kHz, b);
		if (channel < 0)
			continue;
		int steps = up ? channel - start : start - channel;
		if (steps <= 0) {
			if (!wrap)
				continue;
			steps += channels;
		}
		if (steps < channels && (best_steps == 0 || steps < best_steps))
			best_steps = steps;
	}

	op_ = Op::Seek;
	stc_ = sfbl_ = false;
	if (best_steps > 0) {
		op_target_ =
			up ? (start + best_steps) % channels : (start - best_steps + channels) % channels;
		op_fails_ = false;
	} else {
		op_fails_ = true;
		// Without wrapping, the walk stops at the band limit once it steps
		// past it, which its `top` steps do unless it starts at the other
		// limit; otherwise, and always when wrapping, it ends where it began.
		const bool reaches_limit = !wrap && (up ? start >= 1 : start <= top - 1);
		op_target_ = reaches_limit ? (up ? top : 0) : start;
	}
	op_left_ = settings_->seek_reports;
	if (op_left_ == 0)
		advance_operation();
}

// One step of the running tune or seek; the step that reaches zero completes it.
void Chip::advance_operation()
{
	if (op_ == Op::None || stc_ || op_left_ == kTuneNever)
		return;
	if (op_left_ > 0)
		--op_left_;
	if (op_left_ == 0) {
		stc_ = true;
		sfbl_ = op_fails_;
		move_to(op_target_);
	}
}

bool Chip::rds_on() const
{
	// An unknown type is given a decoder.
	const auto dev = static_cast<uint16_t>((regs_[kChipId] & kChipIdDev) >> kChipIdDevShift);
	const bool has_decoder = dev != kDevSi4700 && dev != kDevSi4702;
	return (regs_[kSysConfig1] & kSysConfig1Rds) && has_decoder;
}

const Station *Chip::station_heard() const
{
	const bool settled = op_ == Op::None || stc_;
	return powered_ && settled ? station_on(channel_) : nullptr;
}

std::array<uint16_t, 2> Chip::status() const
{
	return status_with(station_heard());
}

std::array<uint16_t, 2> Chip::status_with(const Station *st) const
{
	uint16_t status = 0;
	if (powered_)
		status |= st ? static_cast<uint16_t>(st->rssi) & kStatusRssiMask : kNoStationRssi;
	if (st && st->stereo)
		status |= kStatusSt;
	if (st && !st->groups.empty() && rds_on())
		status |= kStatusRdss;
	if (rdsr_)
		status |= kStatusRdsr;
	if (stc_)
		status |= kStatusStc;
	if (sfbl_)
		status |= kStatusSfBl;
	status |= static_cast<uint16_t>(bler_[0] << kStatusBleraShift);
	const auto readchan =
		static_cast<uint16_t>((bler_[1] << kReadChanBlerbShift) | (bler_[2] << kReadChanBlercShift) |
				      (bler_[3] << kReadChanBlerdShift) | (channel_ & kReadChanChan));
	return {status, readchan};
}

uint16_t Chip::peek_register(int reg) const
{
	if (planted_[reg])
		return *planted_[reg];
	if (reg == kStatusRssi || reg == kReadChan)
		return status()[reg - kStatusRssi];
	return regs_[reg];
}

uint16_t Chip::read_register(int reg)
{
	if (reg == kStatusRssi && op_ == Op::Tune)
		advance_operation();
	return peek_register(reg);
}

void Chip::plant_register(int reg, uint16_t value)
{
	if (reg >= kStatusRssi)
		planted_[reg] = value;
	else
		regs_[reg] = value;
}

void Chip::write_register(int reg, uint16_t value)
{
	if (read_only(reg))
		return;  // the chip ignores writes to its status and identification
	const uint16_t old = regs_[reg];
	regs_[reg] = value;
	if (reg == kPowerCfg) {
		if ((value & kPowerCfgEnable) && (value & kPowerCfgDisable)) {
			powered_ = false;
			op_ = Op::None;
			stc_ = sfbl_ = rdsr_ = false;
			return;
		}
		if (value & kPowerCfgEnable)
			powered_ = true;
		if (!powered_)
			return;
		if ((value & kPowerCfgSeek) && !(old & kPowerCfgSeek)) {
			start_seek();
		} else if (!(value & kPowerCfgSeek) && (old & kPowerCfgSeek)) {
			if (op_ == Op::Seek)
				op_ = Op::None;
			stc_ = sfbl_ = false;
		}
	} else if (reg == kChannel && powered_) {
		if (value & kChannelTune) {
			start_tune(value & kChannelChan);
		} else if (old & kChannelTune) {
			// An unfinished tune is abandoned: the chip stays where it was.
			if (op_ == Op::Tune)
				op_ = Op::None;
			stc_ = sfbl_ = false;
		}
	}
}

bool Chip::has_report() const
{
	for (int reg = kStatusRssi; reg < kRegisterCount; ++reg)
		if (planted_[reg])
			return true;
	const bool settled = op_ == Op::None || stc_;
	if (!powered_ || !settled || !rds_on())
		return true;
	const Station *st = station_on(channel_);
	return !st || st->groups.empty() || st->end != EndMode::Silent || group_index_ < st->groups.size();
}

Chip::Clock::time_point Chip::next_report_time() const
{
	if (settings_->pace == Pace::Fast || !has_reported_)
		return Clock::time_point::min();
	return last_report_ + kGroupPeriod;
}

ReportRegisters Chip::next_report(Clock::time_point now)
{
	advance_operation();
	rdsr_ = false;
	const Station *st = station_heard();
	if (st && !st->groups.empty() && rds_on()) {
		if (group_index_ >= st->groups.size() && st->end == EndMode::Loop) {
			group_index_ = 0;
			group_sent_ = 0;
		}
		if (group_index_ < st->groups.size()) {
			const Group &g = st->groups[group_index_];
			for (int i = 0; i < 4; ++i) {
				regs_[kRdsA + i] = g.missing[i] ? 0 : g.block[i];
				bler_[i] = g.missing[i] ? kMissingBlockError : st->errors;
			}
			rdsr_ = true;
			if (++group_sent_ >= st->repeat) {
				group_sent_ = 0;
				++group_index_;
			}
		}
	}
	const auto s = status_with(st);  // the groups moved on, the station did not
	ReportRegisters out{};
	for (int i = 0; i < 6; ++i) {
		const int reg = kStatusRssi + i;
		out[i] = planted_[reg] ? *planted_[reg] : (i < 2 ? s[i] : regs_[reg]);
		planted_[reg].reset();
	}
	has_reported_ = true;
	last_report_ = now;
	return out;
}

}  // namespace corvane_sim
