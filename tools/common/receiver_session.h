// SPDX-License-Identifier: MIT
// receiver_session.h - the receiver as the tools drive it: opened and powered
// up as the options say, and tuned with the frequency read back.
#ifndef CORVANE_TOOLS_RECEIVER_SESSION_H
#define CORVANE_TOOLS_RECEIVER_SESSION_H

#include <cstdint>
#include <string>
#include <utility>

#include "corvane.h"
#include "read_retries.h"
#include "receiver_options.h"

namespace corvane_tools {

struct OpenReceiver {
	// Kept until the process ends: the driver's record outlives every
	// thread that may still read from it.
	corvane_device *device = nullptr;
	// hidapi's path, taken before the open, to tell later whether the
	// stick is gone.
	std::string path;
};

// Opens the receiver the options name and powers it up with their band,
// spacing and de-emphasis; false with `error` saying why and what to do.
bool open_and_start(const ReceiverOptions &o, OpenReceiver &receiver, std::string &error);

// Tunes to `kHz`; `reached` is where the chip says it is (`kHz` when it
// cannot tell). The driver's result.
int32_t tune_and_read_back(corvane_device *device, int32_t kHz, int32_t &reached);

}  // namespace corvane_tools

#endif
