// SPDX-License-Identifier: MIT
// metrics.h - the receiver's and the daemon's figures in Prometheus's text
// format (version 0.0.4), as the metrics endpoint serves them.
#ifndef CORVANE_XDRD_METRICS_H
#define CORVANE_XDRD_METRICS_H

#include <string>

#include "receiver_stats.h"
#include "stats.h"

namespace corvane_xdrd {

// What the endpoint's Content-Type names.
constexpr const char *kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

struct DaemonInfo {
	double start_time_s = 0;  // Unix time
	std::string version;
};

// Every metric with its HELP and TYPE lines; a metric with no value yet (the
// PI before the first group, say) has no sample.
std::string metrics_text(const ReceiverSnapshot &receiver, const ServerStats &server,
			 const DaemonInfo &daemon);

// A label value between its double quotes: backslash, double quote and
// line feed escaped.
std::string escaped_label_value(const std::string &text);

}  // namespace corvane_xdrd

#endif
