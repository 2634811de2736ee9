// SPDX-License-Identifier: MIT
// rds_blocks.h - a group's blocks and their error levels as a reading of the
// driver carries them, for the tools that count them.
#ifndef CORVANE_TOOLS_RDS_BLOCKS_H
#define CORVANE_TOOLS_RDS_BLOCKS_H

#include "corvane.h"

namespace corvane_tools {

// Blocks A to D.
constexpr int kBlocks = static_cast<int>(sizeof(corvane_reading::block) / sizeof(corvane_reading::block[0]));
// A block's error level: 0 (none) to 3 (not corrected, or lost).
constexpr int kErrorLevels = 4;

}  // namespace corvane_tools

#endif
