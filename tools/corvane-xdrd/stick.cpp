// SPDX-License-Identifier: MIT
// stick.cpp - the thread that owns the receiver.
#include "stick.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "protocol.h"
#include "receiver_session.h"
#include "registers.h"
#include "say.h"

namespace corvane_xdrd {

using corvane_tools::say;

namespace {

// Channels in one scan: 76 to 108 MHz at 50 kHz is 641.
constexpr int32_t kMaxScanChannels = 1000;

}  // namespace

Stick::Stick(corvane_device *device, std::string path, int32_t kHz, StreamSink &sink)
    : device_(device), path_(std::move(path)), sink_(sink), frequency_kHz_(kHz), stats_(kHz)
{}

void Stick::request_tune(ClientId client, int32_t kHz)
{
	std::lock_guard<std::mutex> lock(mutex_);
	tune_ = Tune{client, kHz};
}

void Stick::request_scan(ClientId client, const ScanRange &range)
{
	std::lock_guard<std::mutex> lock(mutex_);
	scan_ = Scan{client, range};
}

void Stick::stop()
{
	std::lock_guard<std::mutex> lock(mutex_);
	stop_ = true;
}

bool Stick::stopping()
{
	std::lock_guard<std::mutex> lock(mutex_);
	return stop_;
}

bool Stick::wait_until_ended(int ms)
{
	std::unique_lock<std::mutex> lock(mutex_);
	return ended_changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended_; });
}

void Stick::apply_tune(const Tune &tune)
{
	int32_t reached = tune.kHz;
	const int32_t result = corvane_tools::tune_and_read_back(device_, tune.kHz, reached);
	if (result == CORVANE_ERR_RANGE) {
		// Outside the band: the client's display goes back to where we are.
		sink_.to_client(tune.client, tuned_line(frequency()) + "\n");
		return;
	}
	if (result != 0) {
		say("tuning to %d kHz failed (driver result %d)", tune.kHz, result);
		return;
	}
	frequency_kHz_ = reached;
	stats_.tuned(reached);
	sink_.broadcast(tuned_line(reached) + "\n");
}

void Stick::apply_scan(const Scan &scan)
{
	const int32_t bottom = device_->band_bottom;
	const int32_t top = device_->band_top;
	const int32_t spacing = device_->spacing;
	int32_t start = std::max(scan.range.start_kHz ? scan.range.start_kHz : bottom, bottom);
	// Up to the next channel, so that a start between two is not measured
	// as the one below it.
	start = bottom + (start - bottom + spacing - 1) / spacing * spacing;
	const int32_t end = std::min(scan.range.end_kHz ? scan.range.end_kHz : top, top);
	// Finer than the channels would measure the same channel twice.
	const int32_t step = std::max(scan.range.step_kHz, spacing);
	if (start > end || (end - start) / step >= kMaxScanChannels) {
		say("scan %d-%d kHz by %d kHz refused", start, end, step);
		// Answered all the same: a client waits for its U line.
		sink_.to_client(scan.client, scan_line({}) + "\n");
		return;
	}
	const int32_t before = frequency();
	std::vector<std::pair<int32_t, uint8_t>> levels;
	for (int32_t kHz = start; kHz <= end && !stopping(); kHz += step) {
		if (corvane_set_freq(device_, kHz) != 0) {
			say("scan stopped at %d kHz", kHz);
			break;
		}
		// Each level under the channel the chip says it measured.
		int32_t measured = kHz;
		if (corvane_get_freq(device_, &measured) != 0) {
			say("scan stopped at %d kHz", kHz);
			break;
		}
		// The tune left the status it ended with in the register shadow.
		const uint8_t rssi = device_->registers[corvane::STATUSRSSI] & corvane::STATUSRSSI_RSSI;
		if (levels.empty() || levels.back().first != measured)
			levels.emplace_back(measured, rssi);
	}
	if (corvane_set_freq(device_, before) != 0)
		say("returning to %d kHz after the scan failed", before);
	sink_.to_client(scan.client, scan_line(levels) + "\n");
}

void Stick::run()
{
	corvane_tools::ReadRetries retries(path_);
	for (;;) {
		std::optional<Tune> tune;
		std::optional<Scan> scan;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (stop_)
				break;
			tune.swap(tune_);
			scan.swap(scan_);
		}
		if (scan)
			apply_scan(*scan);
		if (tune)
			apply_tune(*tune);

		corvane_reading reading{};
		const int32_t result = corvane_read_rds(device_, &reading);
		const auto verdict = retries.after(result);
		if (verdict != corvane_tools::ReadRetries::Verdict::Report) {
			stats_.read_failed();
			if (verdict == corvane_tools::ReadRetries::Verdict::Retry)
				continue;
			sink_.receiver_gone(retries.why());
			break;
		}
		if (retries.failed_before() > 0)
			say("reading reports again after %d failed", retries.failed_before());
		std::string text = signal_line(reading) + "\n";
		if (result == 0)
			text += pi_line(reading) + "\n" + rds_line(reading) + "\n";
		sink_.broadcast(text);
		stats_.report(result, reading);  // after the clients have the lines
	}
	std::lock_guard<std::mutex> lock(mutex_);
	ended_ = true;
	ended_changed_.notify_all();
}

}  // namespace corvane_xdrd
