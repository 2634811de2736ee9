// stick.cpp - the thread that owns the receiver.
#include "stick.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "log.h"
#include "protocol.h"

namespace corvane_xdrd {
namespace {

// Read from the driver's register shadow after a tune.
constexpr int kRegStatusRssi = 10;
constexpr uint16_t kStatusRssiMask = 0x00FF;

// Failed polls in a row after which the receiver counts as gone: an
// unplugged stick fails every read at once.
constexpr int kMaxFailedPolls = 5;
// Events the network thread has not taken yet. Only a receiver faster than
// real time (the simulator's fast pace) gets near this; the poll then waits.
constexpr size_t kMaxPendingBytes = 1 << 20;
// Channels in one scan: 76 to 108 MHz at 50 kHz is 641.
constexpr int32_t kMaxScanChannels = 1000;

}  // namespace

Stick::Stick(corvane_device *device, int32_t kHz)
	: device_(device), frequency_kHz_(kHz), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

Stick::~Stick()
{
	if (wake_fd_ >= 0)
		close(wake_fd_);
}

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
	changed_.notify_all();
}

std::vector<Event> Stick::take()
{
	uint64_t count = 0;
	if (read(wake_fd_, &count, sizeof count) < 0) {
		// Nothing was signalled; the events are still looked at.
	}
	std::vector<Event> taken;
	std::lock_guard<std::mutex> lock(mutex_);
	taken.swap(events_);
	pending_bytes_ = 0;
	changed_.notify_all();
	return taken;
}

bool Stick::wait_until_ended(int ms)
{
	std::unique_lock<std::mutex> lock(mutex_);
	return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended_; });
}

void Stick::post(Event event)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		pending_bytes_ += event.text.size();
		events_.push_back(std::move(event));
		changed_.notify_all();
	}
	const uint64_t one = 1;
	if (write(wake_fd_, &one, sizeof one) < 0) {
		// The counter is already non-zero: the network thread will look.
	}
}

void Stick::wait_for_room()
{
	std::unique_lock<std::mutex> lock(mutex_);
	changed_.wait(lock, [this] { return stop_ || pending_bytes_ < kMaxPendingBytes; });
}

bool Stick::stopping()
{
	std::lock_guard<std::mutex> lock(mutex_);
	return stop_;
}

void Stick::apply_tune(const Tune &tune)
{
	const int32_t result = corvane_set_freq(device_, tune.kHz);
	if (result == CORVANE_ERR_RANGE) {
		// Outside the band: the client's display goes back to where we are.
		post({Event::Kind::ToClient, tune.client, tuned_line(frequency()) + "\n"});
		return;
	}
	if (result != 0) {
		say("tuning to %d kHz failed (driver result %d)", tune.kHz, result);
		return;
	}
	int32_t reached = tune.kHz;
	if (corvane_get_freq(device_, &reached) != 0)
		reached = tune.kHz;
	frequency_kHz_ = reached;
	post({Event::Kind::Broadcast, 0, tuned_line(reached) + "\n"});
}

void Stick::apply_scan(const Scan &scan)
{
	const int32_t bottom = device_->band_bottom;
	const int32_t top = device_->band_top;
	const int32_t start = std::max(scan.range.start_kHz ? scan.range.start_kHz : bottom, bottom);
	const int32_t end = std::min(scan.range.end_kHz ? scan.range.end_kHz : top, top);
	// Finer than the channels would measure the same channel twice.
	const int32_t step = std::max(scan.range.step_kHz, device_->spacing);
	if (start > end || (end - start) / step >= kMaxScanChannels) {
		say("scan %d-%d kHz by %d kHz refused", start, end, step);
		return;
	}
	const int32_t before = frequency();
	std::vector<std::pair<int32_t, uint8_t>> levels;
	for (int32_t kHz = start; kHz <= end && !stopping(); kHz += step) {
		if (corvane_set_freq(device_, kHz) != 0) {
			say("scan stopped at %d kHz", kHz);
			break;
		}
		levels.emplace_back(kHz, device_->registers[kRegStatusRssi] & kStatusRssiMask);
	}
	if (corvane_set_freq(device_, before) != 0)
		say("returning to %d kHz after the scan failed", before);
	post({Event::Kind::ToClient, scan.client, scan_line(levels) + "\n"});
}

void Stick::run()
{
	int failed = 0;
	for (;;) {
		wait_for_room();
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
		if (result != 0 && result != CORVANE_RDS_REPEAT && result != CORVANE_RDS_NOT_READY) {
			say("reading a report failed (driver result %d)", result);
			if (++failed < kMaxFailedPolls)
				continue;
			char why[96];
			std::snprintf(why, sizeof why, "the receiver is gone: %d reads failed in a row (driver result %d)",
				      kMaxFailedPolls, result);
			post({Event::Kind::Gone, 0, why});
			break;
		}
		failed = 0;
		std::string text = signal_line(reading) + "\n";
		if (result == 0)
			text += pi_line(reading) + "\n" + rds_line(reading) + "\n";
		post({Event::Kind::Broadcast, 0, std::move(text)});
	}
	std::lock_guard<std::mutex> lock(mutex_);
	ended_ = true;
	changed_.notify_all();
}

}  // namespace corvane_xdrd
