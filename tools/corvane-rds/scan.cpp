// SPDX-License-Identifier: MIT
// scan.cpp - --scan: every station of the band, with what it sent.
#include <cstdio>
#include <optional>
#include <string>

#include "format.h"
#include "listening.h"
#include "modes.h"

namespace corvane_rds {
namespace {

// After the PS in the table (--help explains it): more than one PS heard.
constexpr char kPsChanges = '*';

class Scan final : public Ending {
public:
	Scan(const Options &o, Output &output) : o_(o), output_(output) {}

	void begin_station(const corvane_reading &seek_end)
	{
		Output::Lock lock(output_);
		station_ = seek_end;
		heard_.emplace(o_.max_error);
	}
	Heard &heard() { return *heard_; }

	void end_station()
	{
		Output::Lock lock(output_);
		print_station();
	}

	void final_words() override { print_station(); }  // a station cut short still counts

	int stations() const { return stations_; }

private:
	void print_station()
	{
		if (!heard_)
			return;
		const Heard &h = *heard_;
		const unsigned rssi = h.reports ? h.mean_rssi() : station_.rssi;
		const bool stereo = h.reports ? h.mostly_stereo() : station_.stereo;
		const std::string pi = h.pi_text();
		const auto ps = h.text.ps();
		const bool ps_changes = h.text.ps_changes();
		if (o_.json) {
			output_.write_data("{\"frequency\":" + std::to_string(station_.frequency) +
					   ",\"rssi\":" + std::to_string(rssi) +
					   ",\"stereo\":" + (stereo ? "true" : "false") +
					   ",\"pi\":" + (pi.empty() ? "null" : json_string(pi)) +
					   ",\"ps\":" + (ps ? json_string(*ps) : "null") +
					   ",\"ps_changes\":" + (ps_changes ? "true" : "false") +
					   ",\"groups\":" + std::to_string(h.groups) + "}");
		} else {
			// groups is wide enough for the counts of a fast simulated
			// receiver; a wider count still only grows to the right.
			if (stations_ == 0)
				output_.write_data("MHz      RSSI  stereo  PI    PS            groups");
			char row[128];
			std::snprintf(row, sizeof row, "%-8s %4u  %-6s  %-4s  %-8s%c %10llu",
				      format_MHz(station_.frequency).c_str(), rssi, stereo ? "yes" : "no",
				      pi.empty() ? "-" : pi.c_str(), ps ? ps->c_str() : "-",
				      ps_changes ? kPsChanges : ' ',
				      static_cast<unsigned long long>(h.groups));
			output_.write_data(row);
		}
		++stations_;
		heard_.reset();
	}

	const Options &o_;
	Output &output_;
	corvane_reading station_{};
	std::optional<Heard> heard_;
	int stations_ = 0;
};

}  // namespace

int scan(Receiver &receiver, const Options &o)
{
	Output &output = receiver.output();
	// Static: the final words are said after this returns.
	static Scan progress(o, output);
	{
		Output::Lock lock(output);
		output.set_ending(&progress);
	}
	const corvane::Band &band = o.receiver.band;
	say("scanning %s-%s MHz", format_MHz(band.bottom_kHz).c_str(), format_MHz(band.top_kHz).c_str());
	std::string error;
	const auto visit = [&o, &receiver, &error](const corvane_reading &found) {
		say("station at %s MHz", format_MHz(found.frequency).c_str());
		progress.begin_station(found);
		const bool listened = listen(receiver, o.listen_s, progress.heard(), true, error);
		if (listened)
			progress.end_station();
		return listened;
	};
	// From the band bottom upward without wrap: the seek stops at the top edge.
	if (corvane_set_freq(receiver.device(), band.bottom_kHz) != 0) {
		say("tuning to the band bottom failed");
		return 1;
	}
	// A seek leaves the channel it starts on, so the bottom one is judged
	// here, by the level a seek would stop at.
	corvane_reading bottom{};
	if (!reading_at(receiver, band.bottom_kHz, bottom, error))
		return failed(error);
	if (bottom.frequency == band.bottom_kHz && bottom.rssi >= receiver.seek_threshold() && !visit(bottom))
		return failed(error);
	int32_t last_kHz = band.bottom_kHz;
	for (;;) {
		SeekEnd end{};
		if (!receiver.seek(true, false, end, error))
			return failed(error);
		if (!end.found || end.reading.frequency <= last_kHz)
			break;
		last_kHz = end.reading.frequency;
		if (!visit(end.reading))
			return failed(error);
	}
	say("scan done at the band edge: %d stations", progress.stations());
	return 0;
}

}  // namespace corvane_rds
