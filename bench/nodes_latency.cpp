// nodes_latency: the latency the library adds between the stick sending an
// input report and corvane_read_rds returning it, over the system's hidapi
// and the stick emulated at its device nodes (in this process, at the real
// RDS pace, so that each read waits for a fresh report and hidapi's queue
// stays empty). Prints p50, p99 and the maximum in microseconds.
//
//   nodes_latency [REPORTS]       run with umockdev's preload library:
//   LD_PRELOAD=libumockdev-preload.so.0 ./nodes_latency 600
//
// The clock starts when the emulated stick completes the report (the
// interrupt URB for libusb, the read for hidraw), so the emulation's own
// wait for libusb to reap is left out; for hidraw, umockdev's socket hop
// back to the reading process stays in.
#include "corvane.h"
#include "stick_nodes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
	using Clock = corvane_sim::Chip::Clock;
	const int reports = argc > 1 ? std::atoi(argv[1]) : 600;
	corvane_sim::Settings settings = corvane_sim::default_settings();
	std::vector<corvane_sim::FaultRequest> faults;
	std::string error;
	const std::string config = std::string("pace realtime\nstation freq=94000 file=\"") + CORVANE_CAPTURE + "\"\n";
	if (reports < 1 || !corvane_sim::apply_config(config, "nodes_latency", settings, faults, error)) {
		std::fprintf(stderr, "nodes_latency: %s\n", reports < 1 ? "REPORTS must be a positive count" : error.c_str());
		return 2;
	}
	corvane_sim::nodes::StickNodes nodes(&settings, CORVANE_BENCH_HIDRAW ? corvane_sim::nodes::Backend::Hidraw
									     : corvane_sim::nodes::Backend::Libusb);
	if (!nodes.start(error)) {
		std::fprintf(stderr, "nodes_latency: %s\n", error.c_str());
		return 2;
	}
	corvane_device *dev = nullptr;
	if (corvane_open(&dev, 0) != 0 || corvane_start(dev, 1, 0, 1) != 0 || corvane_set_freq(dev, 94000) != 0) {
		std::fprintf(stderr, "nodes_latency: the stick did not open and tune\n");
		return 1;
	}
	corvane_reading reading{};
	// Reports hidapi queued while the tune settled are not fresh.
	for (int i = 0; i < 40; ++i) {
		corvane_read_rds(dev, &reading);
	}
	std::vector<double> us;
	for (int i = 0; i < reports; ++i) {
		const int32_t result = corvane_read_rds(dev, &reading);
		const auto done = Clock::now();
		if (result < CORVANE_RDS_REPEAT) {
			std::fprintf(stderr, "nodes_latency: read %d failed (%d)\n", i, result);
			return 1;
		}
		us.push_back(std::chrono::duration<double, std::micro>(done - nodes.last_report_time()).count());
	}
	std::sort(us.begin(), us.end());
	auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
	std::printf("%s: %zu reports, added latency p50 %.0f us, p99 %.0f us, max %.0f us\n",
		    CORVANE_BENCH_HIDRAW ? "hidraw" : "libusb", us.size(), at(0.50), at(0.99), us.back());
	std::fflush(stdout);
	std::_Exit(0);  // the handle stays open to the end, as a host keeps it
}
