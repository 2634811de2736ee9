// SPDX-License-Identifier: MIT
// metrics.cpp - the text the metrics endpoint serves.
#include "metrics.h"

#include <cinttypes>
#include <cstdio>

namespace corvane_xdrd {
namespace {

// Turns a receiver snapshot, the server's counters and the daemon's start data into the Prometheus
// text format. metrics_text fills one fresh Writer from top to bottom, giving each family its HELP
// and TYPE lines before its samples, and moves the finished string out at the end. The number
// helpers format into a local buffer and pass through sample, so the layout of a line is decided
// in one place. A reading that is absent leaves its family without a sample, since a zero would
// look like a real measurement.
constexpr const char *kBlockNames[kBlocks] = {"A", "B", "C", "D"};

// Only appends, so the order of calls is the order of the output. Nothing checks that a sample's
// name matches the family before it, and names and help texts go in unescaped: they must hold no
// line break.
class Writer {
public:
	// The HELP and TYPE lines; the samples follow.
	void family(const char *name, const char *type, const char *help)
	{
		text_ += "# HELP ";
		text_ += name;
		text_ += ' ';
		text_ += help;
		text_ += "\n# TYPE ";
		text_ += name;
		text_ += ' ';
		text_ += type;
		text_ += '\n';
	}

	// The labels come already escaped and joined, without braces: x with a="1" and value 5 gives
	// x{a="1"} 5.
	void sample(const char *name, const std::string &labels, const char *value)
	{
		text_ += name;
		if (!labels.empty())
			text_ += "{" + labels + "}";
		text_ += ' ';
		text_ += value;
		text_ += '\n';
	}

	void integer(const char *name, int64_t value, const std::string &labels = "")
	{
		// The longest int64_t takes 20 characters with its sign, 21 with the terminator.
		char digits[24];
		std::snprintf(digits, sizeof digits, "%" PRId64, value);
		sample(name, labels, digits);
	}

	void count(const char *name, uint64_t value, const std::string &labels = "")
	{
		char digits[24];
		std::snprintf(digits, sizeof digits, "%" PRIu64, value);
		sample(name, labels, digits);
	}

	void seconds(const char *name, double value)
	{
		char digits[32];
		// Fixed notation keeps the milliseconds: 1700000000.25 becomes 1700000000.250, where %g
		// would round it to 1.7e+09.
		std::snprintf(digits, sizeof digits, "%.3f", value);
		sample(name, "", digits);
	}

	// Leaves the text moved from, so this is the last call on a Writer.
	std::string take() { return std::move(text_); }

private:
	std::string text_;
};

std::string label(const char *name, const std::string &value)
{
	return std::string(name) + "=\"" + escaped_label_value(value) + "\"";
}

}  // namespace

std::string escaped_label_value(const std::string &text)
{
	std::string out;
	out.reserve(text.size());
	// A single pass over the input, so a backslash added here is not escaped again: a"b becomes
	// a\"b.
	for (const char c : text)
		if (c == '\\')
			out += "\\\\";
		else if (c == '"')
			out += "\\\"";
		else if (c == '\n')
			out += "\\n";
		else
			out += c;
	return out;
}

std::string metrics_text(const ReceiverSnapshot &r, const ServerStats &server, const DaemonInfo &daemon)
{
	// 64 bits wide, so the product is too: 100000 kHz gives 100000000 Hz.
	constexpr int64_t kHertzPerKHz = 1000;
	Writer w;
	w.family("corvane_receiver_frequency_hertz", "gauge", "The frequency the receiver is tuned to.");
	w.integer("corvane_receiver_frequency_hertz", r.frequency_kHz * kHertzPerKHz);
	w.family("corvane_receiver_rssi_dbuv", "gauge", "Received signal strength in the last report, dBuV.");
	if (r.rssi_dBuV)
		w.integer("corvane_receiver_rssi_dbuv", *r.rssi_dBuV);
	w.family("corvane_receiver_stereo", "gauge", "1 when the last report showed the stereo pilot.");
	w.integer("corvane_receiver_stereo", r.stereo ? 1 : 0);
	w.family("corvane_receiver_rds_synchronized", "gauge",
		 "1 when the chip was synchronised to RDS in the last report.");
	w.integer("corvane_receiver_rds_synchronized", r.rds_synchronized ? 1 : 0);
	w.family("corvane_receiver_pi", "gauge",
		 "The PI code last decoded (block A of a group), as a number.");
	if (r.pi)
		w.integer("corvane_receiver_pi", *r.pi);
	w.family("corvane_receiver_last_group_timestamp_seconds", "gauge",
		 "Unix time of the last new RDS group.");
	if (r.last_group_time_s)
		w.seconds("corvane_receiver_last_group_timestamp_seconds", *r.last_group_time_s);
	w.family("corvane_receiver_reports_total", "counter",
		 "Reports read from the receiver, with or without a new group.");
	w.count("corvane_receiver_reports_total", r.reports);
	w.family("corvane_receiver_groups_total", "counter", "New RDS groups received.");
	w.count("corvane_receiver_groups_total", r.groups);
	w.family(
		"corvane_receiver_blocks_total", "counter",
		"Blocks of the new groups, by block and error level (0 none, 1 one or two bits corrected, 2 three to five, 3 not corrected or lost).");
	// Zero counts are written as well, so every series exists from the first scrape. Block 1 at
	// level 2 is labelled block="B",error_level="2".
	for (int block = 0; block < kBlocks; ++block) {
		for (int level = 0; level < kErrorLevels; ++level)
			w.count("corvane_receiver_blocks_total", r.blocks[block][level],
				label("block", kBlockNames[block]) + "," +
					label("error_level", std::to_string(level)));
	}
	w.family("corvane_receiver_read_errors_total", "counter", "Reads from the receiver that failed.");
	w.count("corvane_receiver_read_errors_total", r.read_errors);
	w.family("corvane_receiver_tunes_total", "counter", "Tunes asked by clients and made.");
	w.count("corvane_receiver_tunes_total", r.tunes);
	w.family("corvane_receiver_station_info", "gauge",
		 "The station's PS as a label, once it came twice and while it does not change; always 1.");
	if (!r.station_ps.empty())
		w.integer("corvane_receiver_station_info", 1, label("ps", r.station_ps));
	w.family("corvane_receiver_ps_dynamic", "gauge",
		 "1 once the station has sent a second PS since the tune: its PS is no name.");
	w.integer("corvane_receiver_ps_dynamic", r.ps_dynamic ? 1 : 0);
	w.family("corvane_receiver_radiotext_change_timestamp_seconds", "gauge",
		 "Unix time the RadioText last changed.");
	if (r.radiotext_changed_time_s)
		w.seconds("corvane_receiver_radiotext_change_timestamp_seconds", *r.radiotext_changed_time_s);

	w.family("corvane_xdrd_clients_connected", "gauge", "XDR clients connected.");
	// The server's counters are loaded one by one while its own thread may be changing them, so
	// two values in one scrape can belong to slightly different moments.
	w.integer("corvane_xdrd_clients_connected", server.clients_connected.load());
	w.family("corvane_xdrd_clients_logged_in", "gauge",
		 "XDR clients connected and past the login, guests included.");
	w.integer("corvane_xdrd_clients_logged_in", server.clients_logged_in.load());
	w.family("corvane_xdrd_failed_logins_total", "counter", "Wrong answers to the login's salt.");
	w.count("corvane_xdrd_failed_logins_total", server.failed_logins_total.load());
	w.family("corvane_xdrd_dropped_clients_total", "counter",
		 "XDR clients the daemon closed (full buffer, no answer, ...).");
	w.count("corvane_xdrd_dropped_clients_total", server.dropped_clients_total.load());
	w.family("corvane_xdrd_start_time_seconds", "gauge", "Unix time the daemon started.");
	w.seconds("corvane_xdrd_start_time_seconds", daemon.start_time_s);
	w.family("corvane_xdrd_build_info", "gauge", "The daemon's version as a label; always 1.");
	w.integer("corvane_xdrd_build_info", 1, label("version", daemon.version));
	return w.take();
}

}  // namespace corvane_xdrd
