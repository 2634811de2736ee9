// SPDX-License-Identifier: MIT
// arguments.cpp - getopt_long's loop and its refusals.
#include "arguments.h"

namespace corvane_tools {

std::string quoted(const std::string &text)
{
	return "'" + text + "'";
}

std::string one_of(const std::vector<std::string> &choices)
{
	std::string text;
	for (size_t i = 0; i < choices.size(); ++i)
		text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
	return text;
}

Action parse_arguments(int argc, char **argv, const char *short_options, const std::vector<option> &table,
		       const TakeOption &take, const std::string &stray_hint, std::string &error,
		       std::vector<int> &given)
{
	opterr = 0;  // our own messages, one line each
	// 0, not 1: glibc then also forgets where it was inside a bundle of short
	// options, which points into the previous command line.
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
		if (c == ':') {
			error = "option " + quoted(written) + " needs a value";
			return Action::Error;
		}
		if (c == '?') {
			const size_t equals = written.find('=');
			if (written.rfind("--", 0) == 0 && equals != std::string::npos) {
				const std::string name = written.substr(0, equals);
				for (const option &known : table)
					if (known.name != nullptr && name == std::string("--") + known.name) {
						error = "option " + quoted(name) + " takes no value";
						return Action::Error;
					}
			}
			error = "unknown option " + quoted(written) + " (see --help)";
			return Action::Error;
		}
		if (!take(c, optarg, error))
			return Action::Error;
		given.push_back(c);
	}
	if (optind < argc) {
		error = "unexpected argument " + quoted(argv[optind]) + stray_hint;
		return Action::Error;
	}
	return Action::Run;
}

}  // namespace corvane_tools
