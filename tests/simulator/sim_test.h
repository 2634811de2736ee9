// SPDX-License-Identifier: MIT
// sim_test.h - what the simulator's tests talk in: the driver's register
// names and the shared fixture.
#ifndef CORVANE_SIM_TEST_H
#define CORVANE_SIM_TEST_H

#include <cstdint>

#include "corvane_sim.h"
#include "registers.h"
#include "corvane_test_fixture.h"

namespace sim_test {

// The driver's names for registers and bits: the simulator's tests check that
// its model of the chip answers to them.
using namespace corvane;

constexpr uint16_t kPowerUp = POWERCFG_DMUTE | POWERCFG_RDSM | POWERCFG_ENABLE;

// SYSCONFIG2 as the driver writes it: seek threshold 0x10, volume 15.
inline uint16_t sysconfig2(int band, int space)
{
	return static_cast<uint16_t>(0x10 << SYSCONFIG2_SEEKTH_SHIFT | band << SYSCONFIG2_BAND_SHIFT |
				     space << SYSCONFIG2_SPACE_SHIFT | SYSCONFIG2_VOLUME);
}

// The shared fixture, at the register level: power_up, set, get, read and
// tune over stick_.
using SimTest = corvane_test::SimulatedReceiver;
using corvane_test::Report;

}  // namespace sim_test

#endif
