// SPDX-License-Identifier: MIT
// capture.cpp - the capture files stations play: one group a line, read
// once each, all of a configuration's together under one size cap.
#include "config_parts.h"

#include "corvane_input_file.h"

#include <sstream>

namespace corvane_sim {

bool load_capture(const std::string &path, std::vector<Group> &groups, std::string &error, size_t *bytes)
{
	const corvane_input::InputFile file = corvane_input::read_input_file(path);
	if (file.status != corvane_input::InputFile::Status::Ok) {
		error = corvane_input::cannot_read("capture", path, file);
		return false;
	}
	if (bytes)
		*bytes = file.text.size();
	std::istringstream in(file.text);
	std::string text;
	int number = 0;
	const size_t before = groups.size();
	while (std::getline(in, text)) {
		++number;
		if (!text.empty() && text.back() == '\r')
			text.pop_back();
		if (text.find_first_not_of(" \t") == std::string::npos || text[0] == '#')
			continue;
		Group g;
		bool ok = text.size() == 19;
		for (size_t i = 0; ok && i < 4; ++i) {
			ok = config::parse_block(text.substr(i * 5, 4), g, static_cast<int>(i)) &&
			     (i == 3 || text[i * 5 + 4] == ' ');
		}
		if (!ok) {
			error = path + ":" + std::to_string(number) +
				": expected four 4-digit hex blocks or ---- separated by single spaces";
			return false;
		}
		groups.push_back(g);
	}
	// A station meant to carry RDS but given nothing would pass for one without.
	if (groups.size() == before) {
		error = path + ": no groups";
		return false;
	}
	return true;
}

namespace config {

bool Captures::get(const std::string &path, Groups &groups, std::string &error)
{
	auto found = by_path_.find(path);
	if (found == by_path_.end()) {
		auto list = std::make_shared<std::vector<Group>>();
		size_t bytes = 0;
		if (!load_capture(path, *list, error, &bytes))
			return false;
		if (bytes > corvane_input::kMaxCaptureBytesTotal - bytes_) {
			error = path + ": the captures together are larger than " +
				std::to_string(corvane_input::kMaxCaptureBytesTotal) + " bytes";
			return false;
		}
		bytes_ += bytes;
		found = by_path_.emplace(path, std::move(list)).first;
	}
	groups = Groups(found->second);
	return true;
}

}  // namespace config

}  // namespace corvane_sim
