// SPDX-License-Identifier: MIT
// receiver_session.cpp - open and start, and tune.
#include "receiver_session.h"

#include "corvane_values.h"
#include "receivers.h"

namespace corvane_tools {

// On false, `receiver` may be partly filled: its path is set before the open, and after a failed
// power-up it still holds the opened device, which is not closed here.
bool open_and_start(const ReceiverOptions &o, OpenReceiver &receiver, std::string &error)
{
	receiver.path = receiver_path(o.device_index);
	int32_t result = corvane_open(&receiver.device, o.device_index);
	if (result != 0) {
		error = open_failure(o.device_index, result);
		return false;
	}
	result = corvane_start(receiver.device, o.space_code, o.band.code, o.de_emphasis_50us);
	if (result != 0) {
		error = std::string("power-up failed: ") + corvane_input::power_up_failure(result) +
			" (driver result " + std::to_string(result) + ")";
		return false;
	}
	return true;
}

int32_t tune_and_read_back(corvane_device *device, int32_t kHz, int32_t &reached)
{
	const int32_t result = corvane_set_freq(device, kHz);
	if (result != 0)
		return result;
	// The tune has succeeded by now, so a failed read-back is no error: `reached` takes the
	// requested kHz.
	if (corvane_get_freq(device, &reached) != 0)
		reached = kHz;
	return 0;
}

}  // namespace corvane_tools
