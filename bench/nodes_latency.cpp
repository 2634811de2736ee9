// SPDX-License-Identifier: MIT
// nodes_latency: the latency the library adds between an input report
// reaching the reading process and corvane_read_rds returning it, over the
// system's hidapi and the stick emulated at its device nodes (in this
// process, at the real RDS pace, so that each read waits for a fresh report
// and hidapi's queue stays empty). Prints p50, p99 and the maximum in
// microseconds.
//
//   LD_PRELOAD=libumockdev-preload.so.0 ./corvane_nodes_latency_libusb [REPORTS] [readTuner]
//
// With `readTuner` the reads go through the host binding (over the JNI
// stand-in of its tests), which waits for each report in slices.
//
// The clock starts when the kernel's answer would land: the reap ioctl that
// hands libusb the completed interrupt URB returns, or the read() of the
// hidraw node does. This program's own ioctl and read stand in front of
// umockdev's (an executable's symbols come before preloaded ones), so the
// emulation's way of getting the report there, a socket to the testbed's
// handler, is left out. What is counted is libusb's and hidapi's handling
// (for libusb a hop from hidapi's reader thread to the caller's) and the
// driver's.
#include "corvane.h"
#include "testbed.h"
#if CORVANE_BENCH_BINDING
#include "fake_jni.h"
#include "mervale_rds_input_NativeTunerGroupReader.h"
#endif

#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = corvane_sim::Chip::Clock;
constexpr unsigned char kInterruptIn = 0x81;
constexpr ssize_t kRdsReportLength = 13;
std::atomic<Clock::rep> arrived{0};

void note_arrival()
{
	arrived.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
	using Next = int (*)(int, unsigned long, void *);
	static const auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "ioctl"));
	va_list args;
	va_start(args, request);
	void *arg = va_arg(args, void *);
	va_end(args);
	const int result = next(fd, request, arg);
	if (result == 0 && request == USBDEVFS_REAPURBNDELAY) {
		const auto *urb = *static_cast<usbdevfs_urb **>(arg);
		if (urb->endpoint == kInterruptIn && urb->actual_length > 0)
			note_arrival();
	}
	return result;
}

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void *buf, size_t count)
{
	using Next = ssize_t (*)(int, void *, size_t);
	static const auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "read"));
	const ssize_t n = next(fd, buf, count);
	if (CORVANE_BENCH_HIDRAW && n == kRdsReportLength)
		note_arrival();
	return n;
}

int main(int argc, char **argv)
{
	const int reports = argc > 1 ? std::atoi(argv[1]) : 600;
	corvane_sim::Settings settings = corvane_sim::default_settings();
	std::vector<corvane_sim::FaultRequest> faults;
	std::string error;
	const std::string config =
		std::string("pace realtime\nstation freq=94000 file=\"") + CORVANE_CAPTURE + "\"\n";
	if (reports < 1 || !corvane_sim::apply_config(config, "nodes_latency", settings, faults, error)) {
		std::fprintf(stderr, "nodes_latency: %s\n",
			     reports < 1 ? "REPORTS must be a positive count" : error.c_str());
		return 2;
	}
	corvane_sim::nodes::Testbed nodes(&settings, CORVANE_BENCH_HIDRAW
							     ? corvane_sim::nodes::Backend::Hidraw
							     : corvane_sim::nodes::Backend::Libusb);
	if (!nodes.start(error)) {
		std::fprintf(stderr, "nodes_latency: %s\n", error.c_str());
		return 2;
	}
	const bool binding = argc > 2 && std::string(argv[2]) == "readTuner";
	corvane_device *dev = nullptr;
	corvane_reading reading{};
	std::function<int32_t()> next_report = [&] { return corvane_read_rds(dev, &reading); };
	bool opened = false;
	if (binding) {
#if CORVANE_BENCH_BINDING
		static fake_jni::Env env;
		static fake_jni::HostReader self;
		jobject host = self.object();
		opened = Java_mervale_rds_input_NativeTunerGroupReader_open(env.env(), host) == JNI_TRUE &&
			 Java_mervale_rds_input_NativeTunerGroupReader_setFrequency(env.env(), host, 94000) ==
				 94000;
		next_report = [host] {
			return Java_mervale_rds_input_NativeTunerGroupReader_readTuner(env.env(), host);
		};
#else
		std::fprintf(stderr, "nodes_latency: built without the host binding\n");
		return 2;
#endif
	} else {
		opened = corvane_open(&dev, 0) == 0 && corvane_start(dev, 1, 0, 1) == 0 &&
			 corvane_set_freq(dev, 94000) == 0;
	}
	if (!opened) {
		std::fprintf(stderr, "nodes_latency: the stick did not open and tune\n");
		return 1;
	}
	// Reports hidapi queued while the tune settled are not fresh.
	for (int i = 0; i < 40; ++i)
		next_report();
	std::vector<double> us;
	for (int i = 0; i < reports; ++i) {
		const int32_t result = next_report();
		const auto done = Clock::now();
		if (result < CORVANE_RDS_REPEAT) {
			std::fprintf(stderr, "nodes_latency: read %d failed (%d)\n", i, result);
			return 1;
		}
		const Clock::time_point at(Clock::duration(arrived.load(std::memory_order_acquire)));
		us.push_back(std::chrono::duration<double, std::micro>(done - at).count());
	}
	std::sort(us.begin(), us.end());
	auto at = [&](double q) {
		return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))];
	};
	std::printf("%s%s: %zu reports, added latency p50 %.0f us, p99 %.0f us, max %.0f us\n",
		    CORVANE_BENCH_HIDRAW ? "hidraw" : "libusb", binding ? ", readTuner" : "", us.size(),
		    at(0.50), at(0.99), us.back());
	return 0;  // the handle stays open to the end, as a host keeps it
}
