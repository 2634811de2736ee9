// SPDX-License-Identifier: MIT
// node_stick.h - one stick as its nodes see it, shared by the testbed and
// the two nodes: its state, the testbed's, and the calls between them.
//
// umockdev calls the handler on its worker thread for every ioctl, read and
// write on a node; one mutex guards every stick, and nothing in a handler
// waits: a read that must wait for the RDS pace is completed later from a
// timer on that worker's main context.
#ifndef CORVANE_SIM_NODE_STICK_H
#define CORVANE_SIM_NODE_STICK_H

#include "report_stick.h"
#include "testbed.h"

#include <umockdev.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane_sim::nodes {

using Clock = Chip::Clock;

// Device numbers on a bus start here, as the root hub takes 1.
constexpr int kFirstDeviceNumber = 2;
// The bus type that hidraw and hid devices give for USB.
constexpr uint16_t kBusUsb = 0x03;

// GLib references, released with their owner.
struct Unref {
	void operator()(gpointer p) const { g_object_unref(p); }
};
using DataRef = std::unique_ptr<UMockdevIoctlData, Unref>;
using ClientRef = std::unique_ptr<UMockdevIoctlClient, Unref>;

inline DataRef resolve(UMockdevIoctlData *data, size_t offset, size_t length)
{
	GError *error = nullptr;
	UMockdevIoctlData *child = umockdev_ioctl_data_resolve(data, offset, length, &error);
	if (error)
		g_error_free(error);
	return DataRef(child);
}

inline ClientRef keep(UMockdevIoctlClient *client)
{
	return ClientRef(static_cast<UMockdevIoctlClient *>(g_object_ref(client)));
}

inline void complete(UMockdevIoctlClient *client, long result, int error = 0)
{
	umockdev_ioctl_client_complete(client, result, error);
}

template <typename T>
T *arg_struct(UMockdevIoctlData *arg, DataRef &holder)
{
	holder = resolve(arg, 0, sizeof(T));
	return holder ? reinterpret_cast<T *>(holder->data) : nullptr;
}

inline std::string take(gchar *s)
{
	std::string out = s ? s : "";
	g_free(s);
	return out;
}

// An interrupt URB waiting for its report, or a URB done and not yet reaped.
struct Urb {
	UMockdevIoctlClient *client;
	DataRef urb;
	DataRef buffer;
};

// A read of the hidraw node waiting for its report.
struct PendingRead {
	ClientRef client;
};

// One plug-in of one stick: its nodes and the handler attached to them.
struct PluggedStick {
	PluggedStick() = default;
	PluggedStick(const PluggedStick &) = delete;
	PluggedStick &operator=(const PluggedStick &) = delete;
	~PluggedStick();
	Testbed::Impl *owner = nullptr;
	size_t index = 0;
	AttachedDevice device;
	std::unique_ptr<ReportStick> stick;
	std::string usb_path;              // sysfs
	std::string hidraw_path;           // sysfs, hidraw only
	std::vector<std::string> parents;  // sysfs, between the two, hidraw only
	std::string devnode;
	int busnum = 1;
	int devnum = 0;
	UMockdevIoctlBase *handler = nullptr;  // ours; the testbed holds it while attached
	bool handler_attached = false;
	bool gone = false;
	bool driver_bound = true;
	UMockdevIoctlClient *claimed_by = nullptr;
	std::deque<Urb> waiting;  // interrupt IN URBs
	std::deque<Urb> done;
	std::deque<PendingRead> reads;
	bool timer_armed = false;
	// The hidraw node is a pty: a byte waits on it while a report is due, so
	// that poll() shows data as on a real node (hid_read_timeout, and reads
	// of a non-blocking handle, poll first).
	int pty_master = -1;
	int pty_drain = -1;  // the node's own side, opened here to take the byte back
	bool ready_byte = false;
	Clock::time_point last_report{};
	DeviceFaults faults;
	std::deque<NodeTransfer> transcript;  // the last CORVANE_SIM_TRANSCRIPT_MAX
	int reports_until_unplug = -1;
	bool unplug_due = false;  // its reports are used up: it goes at the end of this request
};

struct Testbed::Impl {
	const Settings *settings = nullptr;
	Backend backend = Backend::Libusb;
	UMockdevTestbed *testbed = nullptr;
	mutable std::mutex mutex;
	std::vector<std::unique_ptr<PluggedStick>> sticks;  // every plug-in ever, kept for late callers
	std::vector<PluggedStick *> attached;
	int next_devnum = kFirstDeviceNumber;
	int next_hidraw = 0;
	bool refuse_detach = false;
	bool refuse_numbering = false;
	std::vector<NodeFault> pending_faults;  // for the first stick's next plug-in
	int pending_unplug = -1;

	PluggedStick *first() const { return attached.empty() ? nullptr : attached.front(); }
	bool plug(std::string &error);
	// The place of stick `index` in udev's list, which is sorted by sysfs
	// path (bus, then port). hidapi's hidraw backend keeps udev's order;
	// libusb lists the devices it found last first. So over libusb the
	// sticks take the places from the last down, and both backends list
	// them in the configured order.
	size_t place_of(size_t index) const
	{
		return backend == Backend::Libusb ? settings->devices.size() - 1 - index : index;
	}
	bool add_usb_device(PluggedStick &s, const std::string &port, std::string &error);
	bool add_hidraw_device(PluggedStick &s, const std::string &port, std::string &error);
	bool number_hidraw_device(PluggedStick &s, std::string &error);
	void unplug_locked(std::vector<std::string> &paths);
	void remove_nodes(const std::vector<std::string> &paths);
};

/* The stick's reports as both nodes carry them (node_stick.cpp). */

// A feature report's answer into `out` (report ID first); the length, or -1
// for a stall.
int get_feature(PluggedStick &s, uint8_t id, unsigned char *out, size_t capacity);
// A set of a feature report (report ID first); the length taken, or -1 for
// a stall.
int set_feature(PluggedStick &s, const unsigned char *data, size_t length);
Clock::time_point report_due(const PluggedStick &s);
size_t next_input_report(PluggedStick &s, unsigned char *out, size_t capacity, Clock::time_point now);
bool may_send_report(PluggedStick &s);
std::unique_lock<std::mutex> lock_of(PluggedStick &s);
void unplug_if_due(PluggedStick &s, std::unique_lock<std::mutex> &lock);

/* The USB device node (usbfs_node.cpp). */

void usb_ioctl(PluggedStick &s, UMockdevIoctlClient *client, gulong request, UMockdevIoctlData *arg);
void reap_urb(PluggedStick &s, UMockdevIoctlClient *client, UMockdevIoctlData *arg);

/* The hidraw node (hidraw_node.cpp). */

void hidraw_ioctl(PluggedStick &s, UMockdevIoctlClient *client, gulong request, UMockdevIoctlData *arg);
// Completes the waiting reads whose reports are due; arms a timer for the
// next one.
void serve_reads_locked(PluggedStick &s);
// Shows on the node's pty whether a report is due, for poll().
void update_ready_byte(PluggedStick &s, Clock::time_point now);

}  // namespace corvane_sim::nodes

#endif
