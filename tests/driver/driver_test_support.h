// SPDX-License-Identifier: MIT
// The driver tests' helpers over the shared fixture (corvane_test_fixture.h):
// the register reports they expect and the writes and reads of one register
// in the transcript.
#ifndef CORVANE_DRIVER_TEST_SUPPORT_H
#define CORVANE_DRIVER_TEST_SUPPORT_H

#include "corvane.h"
#include "corvane_internal.h"
#include "corvane_test_fixture.h"

#include <cstdint>
#include <vector>

namespace corvane_test {

using Bytes = std::vector<uint8_t>;

inline Bytes sent(const corvane_sim_transfer &t)
{
	// NOLINTNEXTLINE(modernize-return-braced-init-list): braces would read as a list of two bytes
	return Bytes(t.sent, t.sent + t.length);
}

// A 17-byte register report: ID, value high, value low, zeros.
inline Bytes register_report(int reg, uint16_t value)
{
	Bytes b(17, 0);
	b[0] = static_cast<uint8_t>(reg + 1);
	b[1] = static_cast<uint8_t>(value >> 8);
	b[2] = static_cast<uint8_t>(value & 0xFF);
	return b;
}

// Values written to one register, in order.
inline std::vector<uint16_t> writes_of(int reg)
{
	std::vector<uint16_t> out;
	for (const auto &t : transfers(CORVANE_SIM_SET))
		if (t.sent[0] == reg + 1)
			out.push_back(static_cast<uint16_t>((t.sent[1] << 8) | t.sent[2]));
	return out;
}

// Feature-report reads of one register.
inline size_t reads_of(int reg)
{
	size_t n = 0;
	for (const auto &t : transfers(CORVANE_SIM_GET))
		if (t.sent[0] == reg + 1)
			n++;
	return n;
}

}  // namespace corvane_test

#endif
