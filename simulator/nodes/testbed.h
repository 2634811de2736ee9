// SPDX-License-Identifier: MIT
// testbed.h - the simulated stick at its device nodes.
//
// A umockdev testbed that emulates, for every attached device of the model,
// the sysfs entries, udev properties and /dev node a real stick brings, and
// answers the node's ioctls, reads and writes from the same chip model as
// the hidapi-level simulator. An unmodified hidapi then runs over it:
//   - Backend::Libusb: the USB device and /dev/bus/usb/BBB/DDD, with its
//     descriptors, control transfers, interrupt endpoint 0x81 and a kernel
//     driver bound until the program detaches it;
//   - Backend::Hidraw: a hid device and /dev/hidrawN with the stick's report
//     descriptor and its feature and input reports.
//
// The process that creates the testbed, and every program that is to see
// it, must run with umockdev's preload library (umockdev-wrapper); the
// testbed tells its children where it is through the environment.
// Every member function may be called from any thread.
#ifndef CORVANE_SIM_TESTBED_H
#define CORVANE_SIM_TESTBED_H

#include "device_faults.h"
#include "model.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane_sim::nodes {

enum class Backend { Libusb, Hidraw };

// A fault the stick answers with at its nodes; a late answer comes on time.
using NodeFault = DeviceFault;

// One transfer of a feature report, as the stick saw it: the report ID
// first, then the data of a set, or of a get's answer.
struct NodeTransfer {
	bool set = false;
	std::vector<unsigned char> data;
};

class Testbed {
public:
	// Emulates the sticks of `settings` (one per attached device); their
	// chips read `settings`, which must outlive this object.
	Testbed(const Settings *settings, Backend backend);
	~Testbed();
	Testbed(const Testbed &) = delete;
	Testbed &operator=(const Testbed &) = delete;

	// Builds the testbed and plugs the sticks in; false with a message in
	// `error` when the process lacks umockdev's preload or the testbed
	// refuses a device.
	[[nodiscard]] bool start(std::string &error);

	// Faults of the first stick.
	void add_fault(const NodeFault &fault);
	// The kernel refuses to detach its driver from the first stick (EPERM).
	void refuse_detach(bool refuse);
	// The testbed refuses to record the device numbers of the next plug-in's
	// hidraw nodes, which then fails.
	void refuse_numbering(bool refuse);
	// The first stick goes away after sending `reports` more input reports.
	void unplug_after(int reports);

	// Takes every stick's nodes away, as a pulled plug does: open handles
	// fail from then on. replug() attaches the sticks again, under new
	// device numbers, with fresh chips; false with a message in `error`
	// when the testbed refuses them.
	void unplug();
	[[nodiscard]] bool replug(std::string &error);

	// Feature-report transfers of the first stick, oldest first: the last
	// CORVANE_SIM_TRANSCRIPT_MAX, as at hidapi's level, so that a long run
	// does not grow without end.
	std::vector<NodeTransfer> transfers() const;
	// Whether the kernel driver is bound to the first stick's interface.
	bool driver_bound() const;

	struct Impl;

private:
	std::unique_ptr<Impl> impl_;
};

// Whether this process runs under umockdev's preload library.
bool in_testbed_environment();

// Drops umockdev's note that a program ended while one of its ioctls was in
// flight (libusb's reader thread always has one), so that a run that
// succeeds prints nothing of the testbed's; other messages pass.
void silence_vanished_client_notes();

}  // namespace corvane_sim::nodes

#endif
