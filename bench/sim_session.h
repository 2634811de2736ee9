// The simulated stick configured for a benchmark, and the transfers an
// operation makes, for the benchmarks and the test that pins those transfer
// counts.
#ifndef CORVANE_BENCH_SIM_SESSION_H
#define CORVANE_BENCH_SIM_SESSION_H

#include "receiver.h"

#include "corvane_sim.h"

#include <stdexcept>
#include <string>

namespace corvane_bench {

// No station transmits here: every report comes without RDS.
constexpr int32_t kEmptyChannel_kHz = 100000;

inline std::string capture(const char *file)
{
	return std::string(CORVANE_CAPTURES_DIR) + "/" + file;
}

// Fast pace, one station looping a real capture; `extra` is added after it.
inline void configure(const std::string &extra = "", const char *capture_file = "radio-f1.hex")
{
	corvane_sim_reset();
	const std::string text = "pace fast\nstation freq=" + std::to_string(kStation_kHz) +
				 " file=" + capture(capture_file) + " end=loop\n" + extra;
	char err[256] = "";
	if (corvane_sim_configure(text.c_str(), "bench", err, sizeof err) != 0)
		throw std::runtime_error(std::string("simulator configuration: ") + err);
}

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
inline TransferCounts transcript_counts()
{
	TransferCounts c;
	for (size_t i = 0; i < corvane_sim_transcript_size(); i++) {
		corvane_sim_transfer t;
		if (corvane_sim_transcript_get(i, &t) != 0)
			continue;
		if (t.kind == CORVANE_SIM_GET)
			c.feature_gets++;
		else if (t.kind == CORVANE_SIM_SET)
			c.feature_sets++;
		else if (t.kind == CORVANE_SIM_READ)
			c.input_reads++;
	}
	return c;
}

// The transfers `op` makes.
template <typename Op> TransferCounts count_transfers(Op &&op)
{
	corvane_sim_transcript_clear();
	op();
	return transcript_counts();
}

} // namespace corvane_bench

#endif
