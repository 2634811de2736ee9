// SPDX-License-Identifier: MIT
// The simulated receiver as the native tests and the benchmarks set it up:
// its configuration, a receiver opened through the driver, and the transfers
// an operation makes. No test framework here, so that the benchmarks can use
// it too; the fixture of the tests (corvane_test_fixture.h) builds on it.
//
// The driver's functions come from whoever links this: corvane_driver.
#ifndef CORVANE_TEST_RECEIVER_H
#define CORVANE_TEST_RECEIVER_H

#include "corvane.h"
#include "corvane_internal.h"
#include "corvane_sim.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane_test {

// The station that replays a capture over and over, and a channel where no
// station transmits (every report comes without RDS).
constexpr int32_t kStation_kHz = 93400;
constexpr int32_t kEmptyChannel_kHz = 100000;

// A capture of the repository's data/rds folder, by file name.
std::string capture_path(const std::string &file);

// Adds `text` to the simulator's configuration: an error message, or nothing.
std::optional<std::string> add_configuration(const std::string &text);

// A reset simulator at fast pace with kStation_kHz looping `capture_file`;
// `extra` is added after it. Throws std::runtime_error on a bad configuration.
void configure_looping_station(const std::string &extra = "",
			       const std::string &capture_file = "radio-f1.hex");

// The first receiver, opened and powered up as the host binding does and
// tuned to `freq`; closed again when it goes out of scope. Throws
// std::runtime_error when it does not open or power up.
class TunedReceiver {
public:
	explicit TunedReceiver(int32_t freq = kStation_kHz);
	~TunedReceiver();
	TunedReceiver(const TunedReceiver &) = delete;
	TunedReceiver &operator=(const TunedReceiver &) = delete;

	corvane_device *get() const { return dev_; }

private:
	corvane_device *dev_ = nullptr;
};

// The transcript's transfers of one kind, oldest first.
std::vector<corvane_sim_transfer> transfers(corvane_sim_kind kind);

struct TransferCounts {
	long feature_gets = 0;
	long feature_sets = 0;
	long input_reads = 0;

	long feature_transfers() const { return feature_gets + feature_sets; }
	bool operator==(const TransferCounts &o) const
	{
		return feature_gets == o.feature_gets && feature_sets == o.feature_sets &&
		       input_reads == o.input_reads;
	}
};

// What the transcript holds since it was last cleared.
TransferCounts transcript_counts();

// The transfers `op` makes.
template <typename Op>
TransferCounts count_transfers(Op &&op)
{
	corvane_sim_transcript_clear();
	op();
	return transcript_counts();
}

}  // namespace corvane_test

#endif
