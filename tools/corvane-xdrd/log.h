// SPDX-License-Identifier: MIT
// log.h - the daemon's own lines on standard error, "corvane-xdrd: ...", by
// the tools' one say(); the driver's lines reach standard error too (see
// main.cpp).
#ifndef CORVANE_XDRD_LOG_H
#define CORVANE_XDRD_LOG_H

#include "say.h"

namespace corvane_xdrd {

using corvane_tools::say;

}  // namespace corvane_xdrd

#endif
