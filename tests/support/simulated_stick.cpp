// SPDX-License-Identifier: MIT
// The simulated stick's set-up for a test or a benchmark, and the transfers
// its transcript saw.
#include "corvane_test_receiver.h"

#include <stdexcept>

namespace corvane_test {

std::string capture_path(const std::string &file)
{
	return std::string(CORVANE_CAPTURES_DIR) + "/" + file;
}

std::optional<std::string> add_configuration(const std::string &text)
{
	// Starts empty so that a failure that writes no message still returns an engaged optional;
	// callers test for its presence, not its text.
	char err[512] = "";
	if (corvane_sim_configure(text.c_str(), "test", err, sizeof err) != 0)
		return std::string(err);
	return std::nullopt;
}

void configure_looping_station(const std::string &extra, const std::string &capture_file)
{
	corvane_sim_reset();
	// The station line ends in a newline, so `extra` starts a directive of its own: "station
	// freq=93400 file=... end=loop", then whatever the caller adds.
	const std::string text = "pace fast\nstation freq=" + std::to_string(kStation_kHz) +
				 " file=" + capture_path(capture_file) + " end=loop\n" + extra;
	if (const auto error = add_configuration(text))
		throw std::runtime_error("simulator configuration: " + *error);
}

std::vector<corvane_sim_transfer> transfers(corvane_sim_kind kind)
{
	std::vector<corvane_sim_transfer> out;
	for (size_t i = 0; i < corvane_sim_transcript_size(); i++) {
		corvane_sim_transfer t;
		// The result is tested first, as `t` is uninitialised until a get succeeds; an entry that
		// cannot be fetched is skipped.
		if (corvane_sim_transcript_get(i, &t) == 0 && t.kind == kind)
			out.push_back(t);
	}
	return out;
}

TransferCounts transcript_counts()
{
	// Each count is a separate pass over the transcript, so the three agree only while no transfer
	// is made in between.
	TransferCounts c;
	c.feature_gets = static_cast<long>(transfers(CORVANE_SIM_GET).size());
	c.feature_sets = static_cast<long>(transfers(CORVANE_SIM_SET).size());
	c.input_reads = static_cast<long>(transfers(CORVANE_SIM_READ).size());
	return c;
}

}  // namespace corvane_test
