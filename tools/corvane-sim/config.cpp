// SPDX-License-Identifier: MIT
// config.cpp - the configuration text, its check by the simulator, and the
// description of the run.
#include "config.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "corvane_sim.h"

namespace corvane_sim_tool {

using corvane_input::format_MHz;
using corvane_input::UsbIds;

namespace {

// The simulator's default chip with this stick's device type.
uint16_t chipid_of(const corvane::DeviceType &type)
{
	// Clears the device field of the default chip ID and puts this type's code there; the other
	// bits stay. The shift binds tighter than the |, and the code has to fit the field.
	return static_cast<uint16_t>((corvane_sim::kDefaultChipId & ~corvane_sim::kChipIdDev) |
				     type.code << corvane_sim::kChipIdDevShift);
}

}  // namespace

// Builds the text in a fixed order: pace, a device line for each stick, a chip line for each
// stick, then the stations. It also maps each station's line number to its StationArg, so validate
// can trace a message back to an option.
Config make_config(const Options &o, Files files)
{
	Config c;
	char buf[256];
	c.text = "# written by corvane-sim\n";
	std::snprintf(buf, sizeof buf, "pace %s\n", o.fast ? "fast" : "realtime");
	c.text += buf;
	for (size_t n = 0; n < o.sticks.size(); ++n) {
		const UsbIds ids = o.sticks[n].ids();
		std::snprintf(buf, sizeof buf,
			      "device vid=%04X pid=%04X manufacturer=\"%s\" product=\"%s\" "
			      "serial=corvane-sim-%zu path=corvane-sim:%zu\n",
			      ids.vendor_id, ids.product_id, corvane_sim::kDefaultManufacturer,
			      corvane_sim::kDefaultProduct, n, n);
		c.text += buf;
	}
	for (size_t n = 0; n < o.sticks.size(); ++n) {
		std::snprintf(buf, sizeof buf, "chip stick=%zu deviceid=0x%04X chipid=0x%04X\n", n,
			      corvane_sim::kDefaultDeviceId, chipid_of(o.sticks[n].chip_type()));
		c.text += buf;
	}
	// Finds the number of the first station line: one stick gives four lines before it (comment,
	// pace, device, chip), so the count starts at 5; two sticks make it 7.
	int line = 1 + static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n'));
	for (size_t n = 0; n < o.sticks.size(); ++n) {
		// A chip without RDS gets its captures too: the simulated part sends
		// no group, as the real one would not.
		for (const StationArg &st : o.sticks[n].stations) {
			// Each station must stay exactly one line of text, or the later numbers drift. The
			// pointers lead into `o`, so the Config must not be used after the options are gone or
			// changed.
			c.station_lines[line++] = &st;
			c.text +=
				"station stick=" + std::to_string(n) + " freq=" + std::to_string(st.freq_kHz);
			if (!st.file.empty()) {
				const std::string &path = files == Files::Copies ? o.captures[st.capture].copy
										 : st.file_absolute;
				c.text += " file=\"" + path + "\"";
			}
			bool rssi = false;
			bool stereo = false;
			for (const auto &[key, value] : st.settings) {
				c.text.append(" ").append(key).append("=").append(value);
				rssi = rssi || key == "rssi";
				stereo = stereo || key == "stereo";
			}
			// Written out, so that the defaults are the ones --help shows.
			if (!rssi)
				c.text += " rssi=" + std::to_string(kDefaultRssi);
			if (!stereo)
				c.text += " stereo=" + std::to_string(kDefaultStereo);
			c.text += "\n";
		}
	}
	return c;
}

// Tests the absolute path, since that is what gets printed between quotes; a quote in the working
// directory's name therefore counts too. A station without a file has an empty path and passes.
bool printable_paths(const Options &o, std::string &error)
{
	for (const StickArg &stick : o.sticks) {
		for (const StationArg &st : stick.stations) {
			if (st.file_absolute.find_first_of("\"\n") != std::string::npos) {
				error = "--print-config: the capture path '" + st.file +
					"' has a quote or a line break, which a configuration cannot hold";
				return false;
			}
		}
	}
	return true;
}

// Needs every capture's copy to be set beforehand, because the text names the copies and the
// message is searched for them.
bool validate(const Options &o, std::string &error)
{
	static constexpr const char *kOrigin = "corvane-sim.conf";
	const Config config = make_config(o, Files::Copies);
	char err[1024] = "";
	// The simulator's state is reset before the trial so nothing earlier affects it, and after it
	// so the trial leaves nothing behind.
	corvane_sim_reset();
	const int rc = corvane_sim_configure(config.text.c_str(), kOrigin, err, sizeof err);
	corvane_sim_reset();
	if (rc == 0)
		return true;
	// Capture files are named as the user wrote them, not by their copies.
	std::string message = err;
	for (const Capture &c : o.captures) {
		for (size_t at = 0; (at = message.find(c.copy, at)) != std::string::npos;) {
			message.replace(at, c.copy.size(), c.name);
			// Steps past the name just put in, so a name that itself contains the copy's path is
			// not replaced over and over.
			at += c.name.size();
		}
	}
	const std::string prefix = std::string(kOrigin) + ":";
	if (message.rfind(prefix, 0) == 0) {
		const int line = std::atoi(message.c_str() + prefix.size());
		const size_t colon = message.find(':', prefix.size());
		std::string what = colon == std::string::npos ? message : message.substr(colon + 1);
		what.erase(0, what.find_first_not_of(' '));
		const auto station = config.station_lines.find(line);
		error = station != config.station_lines.end()
				? "--station " + station->second->station_text + ": " + what
				: what;
		return false;
	}
	error = message;
	return false;
}

void describe(const Options &o)
{
	for (size_t n = 0; n < o.sticks.size(); ++n) {
		const StickArg &stick = o.sticks[n];
		std::string s = kProgram;
		if (o.sticks.size() > 1)
			s += ": stick " + std::to_string(n);
		char ids[16];
		std::snprintf(ids, sizeof ids, "%04X:%04X", stick.ids().vendor_id, stick.ids().product_id);
		s += std::string(": simulated ") + stick.chip_type().name + " stick " + ids + ", " +
		     (o.fast ? "fast" : "real-time") + " pacing";
		if (stick.stations.empty())
			s += ", no station";
		for (const StationArg &st : stick.stations) {
			// A station with a capture still shows "(no RDS)" when the stick's chip has none.
			s += "; " + format_MHz(st.freq_kHz) + " MHz " +
			     (st.file.empty() || !stick.chip_type().has_rds ? std::string("(no RDS)")
									    : st.file);
		}
		std::fprintf(stderr, "%s\n", s.c_str());
	}
}

}  // namespace corvane_sim_tool
