// sim_test.h - the register names and values the simulator's tests talk in,
// over the shared fixture.
#ifndef CORVANE_SIM_TEST_H
#define CORVANE_SIM_TEST_H

#include <cstdint>

#include "corvane_sim.h"
#include "corvane_test_fixture.h"

namespace sim_test {

enum : int { kDeviceId = 0, kChipId = 1, kPowerCfg = 2, kChannel = 3, kSysConfig1 = 4, kSysConfig2 = 5,
	     kStatusRssi = 10, kReadChan = 11 };

constexpr uint16_t kPowerUp = 0x4801;  // DMUTE, RDSM, ENABLE
constexpr uint16_t kSkMode = 0x0400;
constexpr uint16_t kSeekUp = 0x0200;
constexpr uint16_t kSeek = 0x0100;
constexpr uint16_t kTune = 0x8000;
constexpr uint16_t kRdsOn = 0x1000;
constexpr uint16_t kRdsr = 0x8000;
constexpr uint16_t kStc = 0x4000;
constexpr uint16_t kSfBl = 0x2000;
constexpr uint16_t kRdss = 0x0800;
constexpr uint16_t kStereo = 0x0100;
constexpr uint16_t kRssi = 0x00FF;
constexpr uint16_t kChan = 0x03FF;

inline uint16_t sysconfig2(int band, int space)
{
	return static_cast<uint16_t>(0x1000 | band << 6 | space << 4 | 0x000F);
}

// The shared fixture, at the register level: power_up, set, get, read and
// tune over stick_.
using SimTest = corvane_test::SimulatedReceiver;
using corvane_test::Report;

}  // namespace sim_test

#endif
