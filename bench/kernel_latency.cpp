// SPDX-License-Identifier: MIT
// kernel_latency: the latency from the stick's interrupt report crossing the
// bus to corvane_read_rds returning it, over the guest's kernel (USB core,
// usbfs), Debian's libhidapi-libusb and the driver. Runs in corvane-sim
// --kernel's guest, at the real RDS pace, so that each read waits for a
// fresh report and hidapi's queue stays empty. Prints p50, p99 and the
// maximum in microseconds.
//
//   corvane-sim -q --kernel --station 94.0=data/rds/bbc-radio-4.hex
//     -- build/ci/bench/corvane_kernel_latency [REPORTS]
//
// The clock starts when the emulated stick offers the report on its
// interrupt endpoint, which it records in /run/corvane-sim/corvane0.last-report
// (CLOCK_MONOTONIC, shared by every process in the guest): the figure holds
// the wait for the dummy host controller's next frame (up to 1 ms), the
// kernel's USB core and usbfs, libusb's and hidapi's handling and the driver.
#include "corvane.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kLastReport = "/run/corvane-sim/corvane0.last-report";
constexpr int kStation_kHz = 94000;
// Reports hidapi may have queued while the tune settled are not fresh.
constexpr int kSettleReads = 40;

}  // namespace

int main(int argc, char **argv)
{
	const int reports = argc > 1 ? std::atoi(argv[1]) : 600;
	const int clock_fd = open(kLastReport, O_RDONLY | O_CLOEXEC);
	if (reports < 1 || clock_fd < 0) {
		std::fprintf(stderr, "kernel_latency: %s\n",
			     reports < 1 ? "REPORTS must be a positive count"
					 : "no stick's clock: run it under corvane-sim --kernel");
		return 2;
	}
	corvane_device *dev = nullptr;
	if (corvane_open(&dev, 0) != 0 || corvane_start(dev, 1, 0, 1) != 0 ||
	    corvane_set_freq(dev, kStation_kHz) != 0) {
		std::fprintf(stderr, "kernel_latency: the stick did not open and tune\n");
		return 1;
	}
	corvane_reading reading{};
	for (int i = 0; i < kSettleReads; ++i)
		corvane_read_rds(dev, &reading);
	std::vector<double> us;
	for (int i = 0; i < reports; ++i) {
		const int32_t result = corvane_read_rds(dev, &reading);
		const auto done = Clock::now();
		int64_t sent = 0;
		if (result < CORVANE_RDS_REPEAT || pread(clock_fd, &sent, sizeof sent, 0) != sizeof sent) {
			std::fprintf(stderr, "kernel_latency: read %d failed (%d)\n", i, result);
			return 1;
		}
		const Clock::time_point at{Clock::duration(sent)};
		us.push_back(std::chrono::duration<double, std::micro>(done - at).count());
	}
	std::sort(us.begin(), us.end());
	auto at = [&](double q) {
		return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))];
	};
	std::printf("kernel: %zu reports, added latency p50 %.0f us, p99 %.0f us, max %.0f us\n", us.size(),
		    at(0.50), at(0.99), us.back());
	return 0;  // the handle stays open to the end, as a host keeps it
}
