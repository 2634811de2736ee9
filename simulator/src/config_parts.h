// SPDX-License-Identifier: MIT
// config_parts.h - the pieces the configuration reader is built from: the
// line syntax, the values a line holds, and the captures its stations name.
#ifndef CORVANE_SIM_CONFIG_PARTS_H
#define CORVANE_SIM_CONFIG_PARTS_H

#include "model.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane_sim::config {

// One line split into its keyword, key=value pairs and bare words.
struct Line {
	std::string keyword;
	std::map<std::string, std::string> keys;
	std::vector<std::string> words;
};

// Splits `raw` at blanks, keeps quoted text whole and drops a # comment; a
// blank line leaves `line` empty. `error` gets the message without its
// location.
bool split_line(const std::string &raw, Line &line, std::string &error);

// UTF-8 to the wide strings hidapi hands out.
std::wstring widen(const std::string &s);

// "94000" (kHz), "94.0" or "94" (MHz), within every band the chip has.
bool parse_frequency(const std::string &text, int32_t &kHz, std::string &error);

// Block `i` of `g` from four hex digits, or "----" for a lost block.
bool parse_block(const std::string &text, Group &g, int i);

// The captures a configuration's stations name, each read once however many
// stations play it, and all of them together bounded in size.
class Captures {
public:
	// The groups of the capture at `path`, read now unless already read.
	bool get(const std::string &path, Groups &groups, std::string &error);

private:
	std::map<std::string, std::shared_ptr<std::vector<Group>>> by_path_;
	size_t bytes_ = 0;
};

}  // namespace corvane_sim::config

#endif
