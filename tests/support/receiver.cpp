// SPDX-License-Identifier: MIT
// A receiver opened, powered up and tuned through the driver for a test or a
// benchmark, and closed when it goes.
#include "corvane_test_receiver.h"

#include <stdexcept>

namespace corvane_test {

TunedReceiver::TunedReceiver(int32_t freq)
{
	if (corvane_open(&dev_, 0) != 0)
		throw std::runtime_error("the receiver did not open");
	if (corvane_start(dev_, 1, 0, 1) != 0 || corvane_set_freq(dev_, freq) != 0) {
		corvane_close(dev_);
		throw std::runtime_error("the receiver did not power up");
	}
}

TunedReceiver::~TunedReceiver()
{
	corvane_close(dev_);
}

}  // namespace corvane_test
