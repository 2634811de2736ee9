// SPDX-License-Identifier: MIT
// usb_stick.h - one emulated stick as a USB device on the running kernel:
// a configfs gadget with one FunctionFS function, bound to a dummy UDC, its
// control requests and interrupt reports answered by the report-level stick.
//
// Runs as root in the guest, with configfs mounted and the dummy_hcd,
// libcomposite and usb_f_fs modules loaded.
#ifndef CORVANE_SIM_KERNEL_USB_STICK_H
#define CORVANE_SIM_KERNEL_USB_STICK_H

#include "device_faults.h"
#include "model.h"

#include <memory>
#include <string>

namespace corvane_sim::kernel {

// A fault the stick answers with at the USB level.
using UsbFault = DeviceFault;

class UsbStick {
public:
	// The `index`-th stick of `settings` (which must outlive it), on UDC
	// dummy_udc.`index`.
	UsbStick(const Settings *settings, size_t index);
	~UsbStick();
	UsbStick(const UsbStick &) = delete;
	UsbStick &operator=(const UsbStick &) = delete;

	// Creates the gadget and plugs it in; false with a message in `error`.
	[[nodiscard]] bool start(std::string &error);
	// Waits until the host has configured the device; false after `timeout_ms`.
	bool wait_configured(int timeout_ms);

	void add_fault(const UsbFault &fault);
	// Sends input reports no closer than `ms` apart (at least the
	// endpoint's interval), as a slower stick would.
	void set_report_gap(int ms);
	// How many of the added faults have not yet been answered with.
	size_t pending_faults();
	// Unbinds the UDC, as a pulled plug; replug() binds it again with a
	// fresh chip.
	bool unplug(std::string &error);
	bool replug(std::string &error);

	struct Impl;

private:
	std::unique_ptr<Impl> impl_;
};

}  // namespace corvane_sim::kernel

#endif
