// SPDX-License-Identifier: MIT
// How long corvane-rds --scan listens at each station: until the station's
// PI and PS are complete, against listening for the whole --listen time,
// over every capture in data/rds at the real group rate. The simulator runs
// at the fast pace and the reports are counted, so the figure is the same on
// any machine:
//
//   build/bench/bench/corvane_scan_listening
#include "corvane_test_receiver.h"
#include "corvane_test_stdout.h"
#include "options.h"
#include "station.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace corvane_test;

namespace {

// One group a report, at RDS's 1187.5 bit/s and 104 bits a group.
constexpr double kReportsPerSecond = 1187.5 / 104;

// Reports until PI and PS are complete, at most `limit`.
long reports_until_named(const std::string &capture, long limit)
{
	configure_looping_station("", capture);
	TunedReceiver receiver;
	const corvane_rds::Options defaults;
	corvane_rds::StationText text(defaults.max_error);
	long reports = 0;
	while (reports < limit && !text.complete()) {
		corvane_reading reading{};
		const int32_t result = corvane_read_rds(receiver.get(), &reading);
		if (result < 0 && result != CORVANE_RDS_REPEAT && result != CORVANE_RDS_NOT_READY)
			throw std::runtime_error("a read failed");
		++reports;
		if (result == 0)
			text.add(reading);
	}
	return reports;
}

}  // namespace

int main()
{
	const double listen_s = corvane_rds::Options{}.listen_s;
	const long limit = static_cast<long>(listen_s * kReportsPerSecond);
	std::vector<std::string> captures;
	for (const auto &entry : std::filesystem::directory_iterator(
		     std::filesystem::path(capture_path("radio-f1.hex")).parent_path()))
		if (entry.path().extension() == ".hex")
			captures.push_back(entry.path().filename());
	std::sort(captures.begin(), captures.end());

	std::vector<long> reports;
	try {
		StdoutCapture quiet(StdoutCapture::Keep::Nothing);  // the driver's open lines
		for (const std::string &capture : captures)
			reports.push_back(reports_until_named(capture, limit));
	} catch (const std::exception &e) {
		std::fprintf(stderr, "%s\n", e.what());
		return 1;
	}
	std::printf("%-32s %8s %10s %10s\n", "capture", "reports", "until PS", "fixed");
	double early_s = 0;
	double fixed_s = 0;
	for (size_t i = 0; i < captures.size(); ++i) {
		const double seconds = static_cast<double>(reports[i]) / kReportsPerSecond;
		early_s += seconds;
		fixed_s += listen_s;
		std::printf("%-32s %8ld %9.2fs %9.2fs%s\n", captures[i].c_str(), reports[i], seconds,
			    listen_s, reports[i] >= limit ? "  (not complete: the whole time)" : "");
	}
	std::printf("%-32s %8s %9.2fs %9.2fs\nlistening: %.2f times shorter than a fixed --listen %g\n",
		    "all", "", early_s, fixed_s, fixed_s / early_s, listen_s);
	return 0;
}
