// SPDX-License-Identifier: MIT
// config_line.cpp - the configuration's line syntax: a keyword, key=value
// pairs and bare words, quotes and comments.
#include "config_parts.h"

namespace corvane_sim::config {

namespace {

// The line's tokens: blank-separated, quotes keeping blanks and # within.
bool tokenize(const std::string &raw, std::vector<std::string> &tokens, std::string &error)
{
	std::string token;
	bool in_token = false;
	bool quoted = false;
	for (char c : raw) {
		if (quoted) {
			if (c == '"')
				quoted = false;
			else
				token.push_back(c);
		} else if (c == '"') {
			quoted = in_token = true;
		} else if (c == '#') {
			break;
		} else if (c == ' ' || c == '\t' || c == '\r') {
			if (in_token)
				tokens.push_back(token);
			token.clear();
			in_token = false;
		} else {
			token.push_back(c);
			in_token = true;
		}
	}
	if (quoted) {
		error = "unterminated quote";
		return false;
	}
	if (in_token)
		tokens.push_back(token);
	return true;
}

}  // namespace

bool split_line(const std::string &raw, Line &line, std::string &error)
{
	std::vector<std::string> tokens;
	if (!tokenize(raw, tokens, error))
		return false;
	if (tokens.empty())
		return true;
	line.keyword = tokens[0];
	for (size_t i = 1; i < tokens.size(); ++i) {
		const size_t eq = tokens[i].find('=');
		if (eq == std::string::npos) {
			line.words.push_back(tokens[i]);
		} else {
			const std::string key = tokens[i].substr(0, eq);
			// One value a key: a second one would silently win.
			if (!line.keys.emplace(key, tokens[i].substr(eq + 1)).second) {
				error = "duplicate key '" + key + "'";
				return false;
			}
		}
	}
	return true;
}

}  // namespace corvane_sim::config
