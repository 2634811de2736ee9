// SPDX-License-Identifier: MIT
// arguments.cpp - getopt_long's loop and its refusals.
#include "arguments.h"

#include <cstring>

namespace corvane_tools {

std::string quoted(const std::string &text)
{
	return "'" + text + "'";
}

std::string one_of(const std::vector<std::string> &choices)
{
	std::string text;
	// The word before each choice depends on how many remain: with three, index 1 gets ", " and
	// index 2, the last, gets " or ". An empty list gives an empty string.
	for (size_t i = 0; i < choices.size(); ++i)
		text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
	return text;
}

std::vector<option> long_options(const std::vector<NamedOption> &with_value,
				 const std::vector<NamedOption> &without, const std::vector<option> &shared)
{
	std::vector<option> table;
	table.reserve(with_value.size() + without.size() + shared.size() + 3);
	for (const NamedOption &o : with_value)
		table.push_back({o.name, required_argument, nullptr, o.code});
	for (const NamedOption &o : without)
		table.push_back({o.name, no_argument, nullptr, o.code});
	table.insert(table.end(), shared.begin(), shared.end());
	table.push_back({"help", no_argument, nullptr, kOptHelp});
	table.push_back({"version", no_argument, nullptr, kOptVersion});
	table.push_back({nullptr, 0, nullptr, 0});
	return table;
}

Action parse_arguments(int argc, char **argv, const char *short_options, const std::vector<option> &table,
		       const TakeOption &take, const std::string &stray_hint, std::string &error,
		       std::vector<int> &given, int *command_at)
{
	const char *last_value = nullptr;  // a "--" that was an option's value separates nothing
	opterr = 0;                        // our own messages, one line each
	// 0, not 1: glibc then also forgets where it was inside a bundle of short
	// options, which points into the previous command line, and mingw-w64's
	// getopt starts afresh instead of going on from the last parse's words.
	optind = 0;
	for (;;) {
		const int c = getopt_long(argc, argv, short_options, table.data(), nullptr);
		if (c == -1)
			break;
		// The option as the user wrote it, for messages; a short one may sit in a bundle.
		std::string written = argv[optind - 1];
		if (c == '?' && written.rfind("--", 0) != 0 && optopt > 0 && optopt < 128)
			written = std::string("-") + static_cast<char>(optopt);
		if (c == kOptHelp)
			return Action::Help;
		if (c == kOptVersion)
			return Action::Version;
		// A value given to a long option that takes none: GNU's getopt calls
		// it unknown, mingw-w64's a missing value; it is neither.
		if (c == '?' || c == ':') {
			const size_t equals = written.find('=');
			if (written.rfind("--", 0) == 0 && equals != std::string::npos) {
				const std::string name = written.substr(0, equals);
				for (const option &known : table)
					if (known.name != nullptr && known.has_arg == no_argument &&
					    name == std::string("--") + known.name) {
						error = "option " + quoted(name) + " takes no value";
						return Action::Error;
					}
			}
		}
		if (c == ':') {
			error = "option " + quoted(written) + " needs a value";
			return Action::Error;
		}
		if (c == '?') {
			error = "unknown option " + quoted(written) + " (see --help)";
			return Action::Error;
		}
		if (!take(c, optarg, error))
			return Action::Error;
		given.push_back(c);
		last_value = optarg;
	}
	const bool after_separator =
		optind > 1 && std::strcmp(argv[optind - 1], "--") == 0 && argv[optind - 1] != last_value;
	if (command_at != nullptr && (optind == argc || after_separator)) {
		*command_at = optind;
		return Action::Run;
	}
	if (optind < argc) {
		error = "unexpected argument " + quoted(argv[optind]) + stray_hint;
		return Action::Error;
	}
	return Action::Run;
}

}  // namespace corvane_tools
