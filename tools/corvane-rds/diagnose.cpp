// SPDX-License-Identifier: MIT
// diagnose.cpp - --diagnose: the chip, the signal and a verdict on why RDS
// does or does not come.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "corvane_values.h"
#include "format.h"
#include "listening.h"
#include "modes.h"
#include "registers.h"

namespace corvane_rds {
namespace {

using Clock = std::chrono::steady_clock;
using namespace corvane;  // the register names

// Gathers the facts for the closing report: identify() and set_frequency() fill in the chip and
// the channel, listen() adds the reports through heard(), and final_words() turns it all into
// lines and a verdict.
class Diagnosis final : public Ending {
public:
	Diagnosis(const Options &o, Output &output) : o_(o), output_(output), heard_(o.max_error) {}

	Heard &heard() { return heard_; }

	// From the shadow as corvane_start read it.
	void identify(const RdsReceiver &receiver)
	{
		chip_ = receiver.chip();
		seek_threshold_ = receiver.seek_threshold();
	}

	void set_frequency(int32_t kHz) { frequency_kHz_ = kHz; }
	void start_listening() { started_ = Clock::now(); }

	void final_words() override
	{
		// The type is null for a device type that is not recognised, so each use of it here is
		// guarded.
		const char *type = chip_.type != nullptr ? chip_.type->name : nullptr;
		const bool known_part = chip_.known_part();
		const bool has_decoder = chip_.type != nullptr && chip_.type->has_rds;
		line("chip", "%s (device type 0x%X, part number 0x%X, manufacturer 0x%03X, revision %c)",
		     type ? type : "unknown", static_cast<unsigned>(chip_.device), chip_.part,
		     chip_.manufacturer, chip_.revision);
		line("RDS decoder", "%s", has_decoder ? "yes" : type ? "no, this part has none" : "unknown");
		line("firmware", "%u (%s)", chip_.firmware,
		     chip_.firmware >= FIRMWARE_WITH_BLER ? "an error level per block"
							  : "one error flag for all blocks");
		line("frequency", "%s MHz", format_MHz(frequency_kHz_).c_str());
		const Heard &h = heard_;
		// The mean over all reports, rounded; 0 when there were none, which the verdict below
		// tells apart by testing the report count before the signal.
		const unsigned rssi = h.mean_rssi();
		line("RSSI", "%u dBµV, %s the seek threshold %u dBµV", rssi,
		     rssi >= seek_threshold_ ? "at or above" : "below", seek_threshold_);
		line("stereo", "%s (%llu of %llu reports)", h.mostly_stereo() ? "yes" : "no",
		     static_cast<unsigned long long>(h.stereo), static_cast<unsigned long long>(h.reports));
		line("RDS sync", "%s (%llu of %llu reports)", h.synchronized ? "seen" : "not seen",
		     static_cast<unsigned long long>(h.synchronized),
		     static_cast<unsigned long long>(h.reports));
		line("groups", "%llu new in %s s, %llu with every block error-free",
		     static_cast<unsigned long long>(h.groups), seconds_text().c_str(),
		     static_cast<unsigned long long>(h.clean_groups));
		// The first cause that applies wins, from the chip through the signal to the station, so
		// the order matters. No group, a mean RSSI of 12 and a threshold of 19 give "too weak"
		// even if sync was seen now and then. Once a group has arrived, a weak signal no longer
		// counts against it.
		const char *verdict = "RDS received";
		if (!known_part)
			verdict = "no RDS: not an Si4700/01/02/03 from Silicon Labs";
		else if (!has_decoder)
			verdict = "no RDS: this chip has no RDS decoder";
		else if (h.reports == 0)
			verdict = "no RDS: the receiver sent no report";
		else if (h.groups == 0 && rssi < seek_threshold_)
			verdict = "no RDS: the signal is too weak (RSSI below the seek threshold)";
		else if (h.groups == 0 && !h.synchronized)
			verdict = "no RDS: no RDS sync (the station may send no RDS)";
		else if (h.groups == 0)
			verdict = "no RDS: RDS sync but no group arrived";
		line("verdict", "%s", verdict);
	}

private:
	// The attribute counts the hidden `this` as argument 1, so the format is 3 and its values
	// start at 4.
	__attribute__((format(printf, 3, 4))) void line(const char *name, const char *format, ...)
	{
		// A longer value is cut at 255 bytes. With the padded name and a space it still fits the
		// 300 bytes of `text`.
		char value[256];
		va_list args;
		va_start(args, format);
		std::vsnprintf(value, sizeof value, format, args);
		va_end(args);
		char text[300];
		// The name and its colon are padded to 12, the length of "RDS decoder:", so that the
		// values line up.
		std::snprintf(text, sizeof text, "%-12s %s", (std::string(name) + ":").c_str(), value);
		output_.write_data(text);
	}

	// The time listened: --listen, or less when -t or a signal cut it short.
	std::string seconds_text() const
	{
		// Measured when the words are said, so it runs slightly past the time asked for. With
		// --listen 10, 10.02 s shows as "10", while a run cut short at 3.27 s shows as "3.3".
		const double listened = std::chrono::duration<double>(Clock::now() - started_).count();
		char text[32];
		if (listened >= o_.listen_s)
			std::snprintf(text, sizeof text, "%g", o_.listen_s);
		else
			std::snprintf(text, sizeof text, "%.1f", listened);
		return text;
	}

	// References, not copies: the options and the output must both live until the final words are
	// said.
	const Options &o_;
	Output &output_;
	Heard heard_;
	corvane::ChipIdentity chip_{};
	unsigned seek_threshold_ = 0;
	int32_t frequency_kHz_ = 0;
	Clock::time_point started_ = Clock::now();
};

}  // namespace

int diagnose(RdsReceiver &receiver, const Options &o)
{
	Output &output = receiver.output();
	// Static: the final words are said after this returns.
	static Diagnosis diagnosis(o, output);
	diagnosis.identify(receiver);
	std::string error;
	std::optional<SeekEnd> end;
	// A failure here returns before the ending is set, so no report is written about a channel
	// that was never reached.
	if (!receiver.go_where_asked(o, end, error))
		return failed(error);
	int32_t kHz = 0;
	// A seek ends with a reading that carries its frequency; otherwise the driver is asked where
	// the receiver is tuned.
	if (end)
		kHz = end->reading.frequency;
	else
		corvane_get_freq(receiver.device(), &kHz);
	diagnosis.set_frequency(kHz);
	{
		// The ending is set and the clock started under one lock, so no one holding it sees the
		// one without the other. The block ends before listen(), which takes the same lock for
		// each report.
		Output::Lock lock(output);
		output.set_ending(&diagnosis);
		diagnosis.start_listening();
	}
	// With until_named false the full time is used, even once the station's name is complete, so
	// the counts cover the whole period.
	return listen(receiver, o.listen_s, diagnosis.heard(), false, error) ? 0 : failed(error);
}

}  // namespace corvane_rds
