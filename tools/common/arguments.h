// SPDX-License-Identifier: MIT
// arguments.h - the tools' command lines read one way: getopt_long's loop,
// --help and --version, and one wording for each refusal it can meet.
#ifndef CORVANE_TOOLS_ARGUMENTS_H
#define CORVANE_TOOLS_ARGUMENTS_H

#include <getopt.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane_tools {

// The codes every tool shares; a tool's own long-only options count from 256
// and stay below these.
constexpr int kOptHelp = 'h';
constexpr int kOptVersion = 1000;
constexpr int kOptBand = 1001;
constexpr int kOptSpacing = 1002;
constexpr int kOptDeEmphasis = 1003;
constexpr int kOptDevice = 'd';
constexpr int kOptFreq = 'f';

enum class Action { Run, Help, Version, Error };

template <typename Options>
struct ParseResult {
	Action action = Action::Run;
	Options options;
	std::string error;       // one line, without the program name
	std::vector<int> given;  // the codes of the options taken, in order

	// This result, refused with `message`.
	ParseResult refuse(std::string message)
	{
		action = Action::Error;
		error = std::move(message);
		return *this;
	}
};

// "'text'", as every refusal shows what was typed.
std::string quoted(const std::string &text);

// "a", "a or b", "a, b or c".
std::string one_of(const std::vector<std::string> &choices);

// What a parser made of an option's `value` into `out`; when it made
// nothing, false with the refusal "NAME: 'VALUE' is not WHAT".
template <typename T, typename Out>
bool take_parsed(const std::optional<T> &parsed, Out &out, const std::string &name, const char *value,
		 const std::string &what, std::string &error)
{
	if (!parsed) {
		error = name + ": " + quoted(value) + " is not " + what;
		return false;
	}
	out = static_cast<Out>(*parsed);
	return true;
}

// The long name of an option's code ("freq") in a table of options, or "?".
template <typename Table>
const char *long_name(const Table &table, int code)
{
	for (const option &known : table)
		if (known.name != nullptr && known.val == code)
			return known.name;
	return "?";
}

// One of a tool's own long options: "--name" and the code getopt_long gives.
struct NamedOption {
	const char *name;
	int code;
};
// A tool's long options: its own that take a value and those that take none,
// then `shared` (those of a layer it uses), --help and --version, ended as
// getopt_long wants.
std::vector<option> long_options(const std::vector<NamedOption> &with_value,
				 const std::vector<NamedOption> &without,
				 const std::vector<option> &shared = {});

// Takes one option with its value (null when it takes none); false with
// `error` filled to refuse it.
using TakeOption = std::function<bool(int code, const char *value, std::string &error)>;

// Runs getopt_long over argv with `table`, which has --help and --version
// and ends as getopt_long wants. --help and
// --version end the run with their action at once; an unknown option, a
// missing or unwanted value, or a word that is no option is refused, the
// word followed by `stray_hint` (" (see --help)"). The code of each option
// taken is added to `given`. With `command_at`, a tool that runs a command
// (its short options start with '+') gets the index of the words after a
// "--" there; only a word before it is refused.
Action parse_arguments(int argc, char **argv, const char *short_options, const std::vector<option> &table,
		       const TakeOption &take, const std::string &stray_hint, std::string &error,
		       std::vector<int> &given, int *command_at = nullptr);

}  // namespace corvane_tools

#endif
