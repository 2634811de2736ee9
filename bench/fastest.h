// SPDX-License-Identifier: MIT
// Beside the median: on a shared machine the fastest repetition is the one
// least disturbed by others.
#ifndef CORVANE_BENCH_FASTEST_H
#define CORVANE_BENCH_FASTEST_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace corvane_bench {

inline void with_fastest(benchmark::internal::Benchmark *b)
{
	b->ComputeStatistics(
		"min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

}  // namespace corvane_bench

#endif
