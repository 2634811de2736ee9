// SPDX-License-Identifier: MIT
/*
 * fuzz_xdr_commands.cpp - a client's input to corvane-xdrd, cut into lines
 * and each line read as a command, as a session does.
 *
 * Input: one byte for the longest line (1 to 256), then chunks until the
 * input ends, each a length byte and that many bytes as one read from the
 * socket.
 */
#include "byte_reader.h"
#include "expect.h"
#include "protocol.h"

#include <string>
#include <variant>
#include <vector>

using corvane_xdrd::Command;
using corvane_xdrd::LineSplitter;
using corvane_xdrd::parse_command;
using fuzzhid::expect;
namespace command = corvane_xdrd::command;

namespace {

// A command that carries a number reads back the same from its shortest
// spelling, so no digits were lost or taken from elsewhere in the line.
void expect_command_holds(const Command &c)
{
	if (const auto *tune = std::get_if<command::Tune>(&c)) {
		expect(tune->kHz >= 0, "a tune is to no negative frequency");
		const Command again = parse_command("T" + std::to_string(tune->kHz));
		expect(std::holds_alternative<command::Tune>(again) &&
			       std::get<command::Tune>(again).kHz == tune->kHz,
		       "a tune's frequency reads back");
	} else if (const auto *setting = std::get_if<command::ScanSetting>(&c)) {
		const char field = setting->field == command::ScanSetting::Field::Start ? 'a'
				   : setting->field == command::ScanSetting::Field::End ? 'b'
											: 'c';
		const Command again = parse_command(std::string("S") + field + std::to_string(setting->kHz));
		expect(std::holds_alternative<command::ScanSetting>(again) &&
			       std::get<command::ScanSetting>(again).kHz == setting->kHz,
		       "a scan setting's frequency reads back");
	} else if (const auto *de_emphasis = std::get_if<command::DeEmphasis>(&c)) {
		expect(de_emphasis->code >= 0 && de_emphasis->code <= 2, "de-emphasis 0 to 2");
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzzhid::ByteReader in(data, size);
	const size_t longest = 1 + in.u8();
	LineSplitter splitter(longest);
	std::string line;
	while (!in.empty()) {
		std::vector<char> chunk(in.u8());
		for (char &c : chunk)
			c = static_cast<char>(in.u8());
		splitter.append(chunk.data(), chunk.size());
		for (;;) {
			const LineSplitter::Taken taken = splitter.take(line);
			if (taken == LineSplitter::Taken::None)
				break;
			if (taken == LineSplitter::Taken::TooLong)
				return 0;  // the session drops the client
			expect(line.size() <= longest, "a line is within the limit");
			expect(line.find('\n') == std::string::npos, "a line holds no LF");
			expect_command_holds(parse_command(line));
		}
		if (splitter.overfull())
			return 0;
	}
	return 0;
}
