// SPDX-License-Identifier: MIT
// protocol.h - the XDR protocol as corvane-xdrd speaks it: the lines it
// sends, the commands it reads, and its login. Every line sent ends in LF
// alone: the clients check the length of R lines, and a CR would break it.
#ifndef CORVANE_XDRD_PROTOCOL_H
#define CORVANE_XDRD_PROTOCOL_H

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvane.h"

namespace corvane_xdrd {

// The chip gives RSSI in dBuV; the clients show dBf (1 fW into 75 ohm).
constexpr double kDbfOverDbuv = 11.25;

constexpr size_t kSaltLength = 16;

// "Ss56.25": stereo (s) or mono (m), then the level in dBf.
std::string signal_line(const corvane_reading &reading);
// "P6204??": the PI, then one '?' per error level of block A.
std::string pi_line(const corvane_reading &reading);
// "R62040130966B594C00": blocks A to D, then the error levels of A to D
// packed two bits each, A in bits 7-6.
std::string rds_line(const corvane_reading &reading);
// "T94000".
std::string tuned_line(int32_t kHz);
// "o1,0": authenticated and guest clients in session.
std::string online_line(int authenticated, int guests);
// "U87500=19.25,87600=22.25": a scan, channel by channel, levels in dBf.
std::string scan_line(const std::vector<std::pair<int32_t, uint8_t>> &rssi_by_kHz);

// "D1": the de-emphasis a client asked for, echoed.
std::string de_emphasis_line(int code);

// kSaltLength characters from [A-Za-z0-9_-], taken from the operating
// system's random source; false when it fails.
bool make_salt(std::string &salt, std::string &error);

// Whether `answer` is the SHA-1 of salt then password in hex, either case.
// Takes the same time wherever the first difference lies.
bool answer_matches(const std::string &salt, const std::string &password, const std::string &answer);

// The commands of a client past its login (its first line is the answer to
// the salt, taken whole). A command the daemon does not act on, or whose
// number is not one, is Ignored: the clients send many that a receiver
// without them has no use for (antenna, filter, squelch, AM, ...).
namespace command {

struct Ignored {};
struct StartSession {};  // "x": the stream, from the current frequency on
struct Quit {};          // "X"
struct Tune {            // "T94000"; 0 asks for the frequency again
	int32_t kHz = 0;
};
struct DeEmphasis {  // "D0" to "D2"
	int code = 0;
};
struct Scan {};  // "S", over the range set so far
struct ScanSetting {
	enum class Field { Start, End, Step };  // "Sa", "Sb", "Sc"
	Field field = Field::Start;
	int32_t kHz = 0;
};

}  // namespace command

using Command = std::variant<command::Ignored, command::StartSession, command::Quit, command::Tune,
			     command::DeEmphasis, command::Scan, command::ScanSetting>;

// One line, its LF and any CR before it already taken off.
Command parse_command(const std::string &line);

// A client's input cut into lines at LF, a CR before the LF dropped, each
// line at most `max_line_bytes` (its CR counted).
class LineSplitter {
public:
	explicit LineSplitter(size_t max_line_bytes) : max_(max_line_bytes) {}

	void append(const char *data, size_t size);

	enum class Taken { Line, None, TooLong };
	// The first whole line, taken off into `line`; None when no LF has
	// come yet, TooLong for a whole line over the limit.
	Taken take(std::string &line);

	// What is left untaken is past the limit: no line of it can be whole.
	[[nodiscard]] bool overfull() const { return in_.size() - begin_ > max_; }

private:
	std::string in_;
	size_t begin_ = 0;  // bytes of in_ already taken
	size_t max_;
};

}  // namespace corvane_xdrd

#endif
