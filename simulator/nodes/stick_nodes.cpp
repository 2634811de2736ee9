// SPDX-License-Identifier: MIT
// stick_nodes.cpp - the testbed and the handler behind each stick's node.
//
// umockdev calls the handler on its worker thread for every ioctl, read and
// write on a node; one mutex guards every stick, and nothing in a handler
// waits: a read that must wait for the RDS pace is completed later from a
// timer on that worker's main context.
#include "stick_nodes.h"

#include "descriptors.h"
#include "report_stick.h"

#include <dlfcn.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace corvane_sim::nodes {

namespace {

using Clock = Chip::Clock;

// Control requests, by their names in the USB and HID class definitions.
constexpr uint8_t kRequestTypeIn = 0x80;
constexpr uint8_t kRequestTypeClassInterface = 0x21;
constexpr uint8_t kRequestGetDescriptor = 0x06;
constexpr uint8_t kRequestGetReport = 0x01;
constexpr uint8_t kRequestSetReport = 0x09;
constexpr uint8_t kReportTypeFeature = 0x03;
constexpr size_t kSetupLength = 8;

// Single-digit ports, so that sysfs paths sort as the numbers do; more
// sticks go to the next bus.
constexpr size_t kPortsPerBus = 8;
constexpr int kFirstDeviceNumber = 2;
constexpr uint16_t kBusUsb = 0x03;
constexpr int kUsbDeviceMajor = 189;
// The name of the kernel driver the stick is bound to until detached.
constexpr const char *kKernelDriver = "usbhid";
// How often a read on a silent station looks at the model again.
constexpr guint kSilentSlice_ms = 20;

// GLib references, released with their owner.
struct Unref {
	void operator()(gpointer p) const { g_object_unref(p); }
};
using DataRef = std::unique_ptr<UMockdevIoctlData, Unref>;
using ClientRef = std::unique_ptr<UMockdevIoctlClient, Unref>;

DataRef resolve(UMockdevIoctlData *data, size_t offset, size_t length)
{
	GError *error = nullptr;
	UMockdevIoctlData *child = umockdev_ioctl_data_resolve(data, offset, length, &error);
	if (error) {
		g_error_free(error);
	}
	return DataRef(child);
}

ClientRef keep(UMockdevIoctlClient *client)
{
	return ClientRef(static_cast<UMockdevIoctlClient *>(g_object_ref(client)));
}

void complete(UMockdevIoctlClient *client, long result, int error = 0)
{
	umockdev_ioctl_client_complete(client, result, error);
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

}  // namespace

// One plug-in of one stick: its nodes and the handler attached to them.
struct Stick {
	Stick() = default;
	Stick(const Stick &) = delete;
	Stick &operator=(const Stick &) = delete;
	~Stick();
	StickNodes::Impl *owner = nullptr;
	size_t index = 0;
	AttachedDevice device;
	std::unique_ptr<ReportStick> stick;
	std::string usb_path;     // sysfs
	std::string hidraw_path;  // sysfs, hidraw only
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
	std::vector<NodeFault> faults;
	std::map<int, int> requests;  // per report ID, since the faults were added
	std::vector<NodeTransfer> transcript;
	int reports_until_unplug = -1;
	bool unplug_due = false;  // its reports are used up: it goes at the end of this request
};

struct StickNodes::Impl {
	const Settings *settings = nullptr;
	Backend backend = Backend::Libusb;
	UMockdevTestbed *testbed = nullptr;
	mutable std::mutex mutex;
	std::vector<std::unique_ptr<Stick>> sticks;  // every plug-in ever, kept for late callers
	std::vector<Stick *> attached;
	int next_devnum = kFirstDeviceNumber;
	int next_hidraw = 0;
	bool refuse_detach = false;
	bool refuse_numbering = false;
	std::vector<NodeFault> pending_faults;  // for the first stick's next plug-in
	int pending_unplug = -1;

	Stick *first() const { return attached.empty() ? nullptr : attached.front(); }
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
	bool add_usb_device(Stick &s, const std::string &port, std::string &error);
	bool add_hidraw_device(Stick &s, const std::string &port, std::string &error);
	bool number_hidraw_device(Stick &s, std::string &error);
	void unplug_locked(std::vector<std::string> &remove);
	void remove_nodes(const std::vector<std::string> &paths);
};

// The handler's callbacks carry the stick: they go before it does, so that a
// later call on the node cannot reach freed memory.
Stick::~Stick()
{
	if (handler) {
		g_signal_handlers_disconnect_by_data(handler, this);
		if (handler_attached) {
			umockdev_testbed_detach_ioctl(owner->testbed, devnode.c_str(), nullptr);
		}
		g_object_unref(handler);
	}
	if (pty_drain >= 0) {
		close(pty_drain);
	}
}

namespace {

// The fault that replaces this request of `report_id`, counted here.
std::optional<NodeFault> take_fault(Stick &s, int report_id)
{
	const int number = ++s.requests[report_id];
	for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
		if (it->report_id == report_id && it->nth == number) {
			const NodeFault taken = *it;
			s.faults.erase(it);
			return taken;
		}
	}
	return std::nullopt;
}

// A feature report's answer into `out` (report ID first); the length, or -1
// for a stall.
int get_feature(Stick &s, uint8_t id, unsigned char *out, size_t capacity)
{
	const std::optional<NodeFault> fault = take_fault(s, id);
	if (fault && fault->kind == NodeFault::Kind::Stall) {
		return -1;
	}
	unsigned char report[kScratchReportLength];
	const int whole = s.stick->get_feature(id, report, sizeof report);
	if (whole < 0) {
		return -1;
	}
	size_t length = static_cast<size_t>(whole);
	if (fault) {
		length = std::min(length, static_cast<size_t>(fault->length));
	}
	length = std::min(length, capacity);
	std::memcpy(out, report, length);
	s.transcript.push_back({false, std::vector<unsigned char>(report, report + length)});
	return static_cast<int>(length);
}

// A set of a feature report (report ID first); the length taken, or -1 for
// a stall.
int set_feature(Stick &s, const unsigned char *data, size_t length)
{
	if (length < 1) {
		return -1;
	}
	const uint8_t id = data[0];
	const std::optional<NodeFault> fault = take_fault(s, id);
	if (fault && fault->kind == NodeFault::Kind::Stall) {
		return -1;
	}
	if (s.stick->set_feature(data, length) < 0) {
		return -1;
	}
	s.transcript.push_back({true, std::vector<unsigned char>(data, data + length)});
	return static_cast<int>(length);
}

// When the next input report may go out: the chip's pace, and no faster
// than the interrupt endpoint's interval over USB.
Clock::time_point report_due(const Stick &s)
{
	const auto due = s.stick->next_report_time();
	if (s.owner->backend == Backend::Libusb && s.last_report != Clock::time_point{}) {
		return std::max(due, s.last_report + std::chrono::milliseconds(kInterruptInterval_ms));
	}
	return due;
}

// The next input report into `out`; its length (a short-answer fault cuts it).
size_t next_input_report(Stick &s, unsigned char *out, size_t capacity, Clock::time_point now)
{
	const InputReport report = s.stick->next_input_report(now);
	s.last_report = now;
	size_t length = report.size();
	if (const std::optional<NodeFault> fault = take_fault(s, kRdsReportId)) {
		length = fault->kind == NodeFault::Kind::Short ? static_cast<size_t>(fault->length) : 0;
	}
	length = std::min(length, capacity);
	std::memcpy(out, report.data(), length);
	if (s.reports_until_unplug > 0 && --s.reports_until_unplug == 0) {
		s.unplug_due = true;
	}
	return length;
}

// Whether a report that is due may go out: none does once the stick is to
// go, so that "after 0 reports" leaves it working up to the first report.
bool may_send_report(Stick &s)
{
	if (s.reports_until_unplug == 0) {
		s.unplug_due = true;
		return false;
	}
	return true;
}

/* ---- the USB device node, for the libusb backend ----------------------- */

void finish_control(Stick &s, usbdevfs_urb &urb, unsigned char *buffer)
{
	if (urb.buffer_length < static_cast<int>(kSetupLength)) {
		urb.status = -EINVAL;
		return;
	}
	const uint8_t type = buffer[0];
	const uint8_t request = buffer[1];
	const uint16_t value = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
	const uint16_t length = static_cast<uint16_t>(buffer[6] | buffer[7] << 8);
	unsigned char *data = buffer + kSetupLength;
	const size_t room = std::min<size_t>(length, static_cast<size_t>(urb.buffer_length) - kSetupLength);
	const uint8_t value_type = static_cast<uint8_t>(value >> 8);
	const uint8_t value_index = static_cast<uint8_t>(value & 0xFF);
	int result = -1;
	if (type == kRequestTypeIn && request == kRequestGetDescriptor) {
		Bytes d;
		if (value_type == kDescriptorDevice) {
			d = device_descriptor(s.device);
		} else if (value_type == kDescriptorConfiguration && value_index == 0) {
			d = configuration_descriptor();
		} else if (value_type == kDescriptorString) {
			d = string_descriptor(s.device, value_index);
		}
		if (!d.empty()) {
			result = static_cast<int>(std::min(room, d.size()));
			std::memcpy(data, d.data(), static_cast<size_t>(result));
		}
	} else if (type == (kRequestTypeIn | kRequestTypeClassInterface) && request == kRequestGetReport &&
		   value_type == kReportTypeFeature) {
		result = get_feature(s, value_index, data, room);
	} else if (type == kRequestTypeClassInterface && request == kRequestSetReport &&
		   value_type == kReportTypeFeature && room > 0 && data[0] == value_index) {
		result = set_feature(s, data, room);
	}
	urb.status = result < 0 ? -EPIPE : 0;
	urb.actual_length = result < 0 ? 0 : result;
}

// Hands due reports to the interrupt URBs waiting for them.
void feed_interrupt(Stick &s)
{
	const auto now = Clock::now();
	while (!s.waiting.empty() && s.stick->has_report() && report_due(s) <= now && may_send_report(s)) {
		Urb u = std::move(s.waiting.front());
		s.waiting.pop_front();
		auto *urb = reinterpret_cast<usbdevfs_urb *>(u.urb->data);
		urb->actual_length = static_cast<int>(
			next_input_report(s, u.buffer->data, static_cast<size_t>(u.buffer->data_len), now));
		urb->status = 0;
		s.done.push_back(std::move(u));
	}
}

void submit_urb(Stick &s, UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
	DataRef urb_data = resolve(arg, 0, sizeof(usbdevfs_urb));
	if (!urb_data) {
		return complete(client, -1, EFAULT);
	}
	auto *urb = reinterpret_cast<usbdevfs_urb *>(urb_data->data);
	DataRef buffer = resolve(urb_data.get(), offsetof(usbdevfs_urb, buffer),
				 static_cast<size_t>(std::max(urb->buffer_length, 0)));
	if (!buffer) {
		return complete(client, -1, EFAULT);
	}
	if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0) {
		finish_control(s, *urb, buffer->data);
		s.done.push_back({client, std::move(urb_data), std::move(buffer)});
	} else if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && urb->endpoint == kInterruptInEndpoint) {
		if (s.claimed_by != client) {
			return complete(client, -1, EINVAL);
		}
		s.waiting.push_back({client, std::move(urb_data), std::move(buffer)});
	} else {
		return complete(client, -1, ENOENT);  // no such endpoint
	}
	complete(client, 0);
}

void reap_urb(Stick &s, UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
	feed_interrupt(s);
	auto it = std::find_if(s.done.begin(), s.done.end(), [&](const Urb &u) { return u.client == client; });
	if (it == s.done.end()) {
		return complete(client, -1, EAGAIN);
	}
	DataRef pointer = resolve(arg, 0, sizeof(void *));
	if (!pointer || !umockdev_ioctl_data_set_ptr(pointer.get(), 0, it->urb.get())) {
		return complete(client, -1, EFAULT);
	}
	s.done.erase(it);
	complete(client, 0);
}

void discard_urb(Stick &s, UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
	gulong address = 0;
	std::memcpy(&address, arg->data, std::min(sizeof address, static_cast<size_t>(arg->data_len)));
	auto it = std::find_if(s.waiting.begin(), s.waiting.end(), [&](const Urb &u) {
		return u.client == client && u.urb->client_addr == address;
	});
	if (it == s.waiting.end()) {
		return complete(client, -1, EINVAL);
	}
	auto *urb = reinterpret_cast<usbdevfs_urb *>(it->urb->data);
	urb->status = -ENOENT;
	urb->actual_length = 0;
	s.done.push_back(std::move(*it));
	s.waiting.erase(it);
	complete(client, 0);
}

template <typename T> T *arg_struct(UMockdevIoctlData *arg, DataRef &holder)
{
	holder = resolve(arg, 0, sizeof(T));
	return holder ? reinterpret_cast<T *>(holder->data) : nullptr;
}

void usb_ioctl(Stick &s, UMockdevIoctlClient *client, gulong request, UMockdevIoctlData *arg)
{
	DataRef holder;
	switch (request) {
	case USBDEVFS_GET_CAPABILITIES:
		if (auto *caps = arg_struct<uint32_t>(arg, holder)) {
			*caps = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
			return complete(client, 0);
		}
		return complete(client, -1, EFAULT);
	case USBDEVFS_GETDRIVER:
		if (auto *g = arg_struct<usbdevfs_getdriver>(arg, holder)) {
			if (g->interface != kInterfaceNumber || !s.driver_bound) {
				return complete(client, -1, ENODATA);
			}
			std::snprintf(g->driver, sizeof g->driver, "%s", kKernelDriver);
			return complete(client, 0);
		}
		return complete(client, -1, EFAULT);
	case USBDEVFS_IOCTL:
		if (auto *c = arg_struct<usbdevfs_ioctl>(arg, holder)) {
			if (c->ifno != kInterfaceNumber) {
				return complete(client, -1, EINVAL);
			}
			if (c->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
				if (s.owner->refuse_detach && s.index == 0) {
					return complete(client, -1, EPERM);
				}
				if (!s.driver_bound) {
					return complete(client, -1, ENODATA);
				}
				s.driver_bound = false;
				return complete(client, 0);
			}
			if (c->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
				if (s.claimed_by) {
					return complete(client, -1, EBUSY);
				}
				s.driver_bound = true;
				return complete(client, 0);
			}
			return complete(client, -1, ENOTTY);
		}
		return complete(client, -1, EFAULT);
	case USBDEVFS_CLAIMINTERFACE:
		if (auto *ifno = arg_struct<unsigned int>(arg, holder)) {
			if (*ifno != kInterfaceNumber) {
				return complete(client, -1, ENOENT);
			}
			// The kernel lets one owner hold an interface: its driver, or one open file.
			if (s.driver_bound || (s.claimed_by && s.claimed_by != client)) {
				return complete(client, -1, EBUSY);
			}
			s.claimed_by = client;
			return complete(client, 0);
		}
		return complete(client, -1, EFAULT);
	case USBDEVFS_RELEASEINTERFACE:
		if (auto *ifno = arg_struct<unsigned int>(arg, holder)) {
			if (*ifno != kInterfaceNumber || s.claimed_by != client) {
				return complete(client, -1, EINVAL);
			}
			s.claimed_by = nullptr;
			return complete(client, 0);
		}
		return complete(client, -1, EFAULT);
	case USBDEVFS_SUBMITURB:
		return submit_urb(s, client, arg);
	case USBDEVFS_REAPURBNDELAY:
	case USBDEVFS_REAPURB:
		return reap_urb(s, client, arg);
	case USBDEVFS_DISCARDURB:
		return discard_urb(s, client, arg);
	default:
		return complete(client, -1, ENOTTY);
	}
}

/* ---- the hidraw node, for the hidraw backend --------------------------- */

void hidraw_ioctl(Stick &s, UMockdevIoctlClient *client, gulong request, UMockdevIoctlData *arg)
{
	const auto number = _IOC_NR(request);
	const size_t size = _IOC_SIZE(request);
	DataRef holder;
	if (_IOC_TYPE(request) != 'H') {
		return complete(client, -1, ENOTTY);
	}
	if (request == HIDIOCGRDESCSIZE) {
		if (auto *n = arg_struct<int>(arg, holder)) {
			*n = static_cast<int>(report_descriptor().size());
			return complete(client, 0);
		}
	} else if (request == HIDIOCGRDESC) {
		if (auto *d = arg_struct<hidraw_report_descriptor>(arg, holder)) {
			const Bytes &rd = report_descriptor();
			if (d->size > HID_MAX_DESCRIPTOR_SIZE) {
				return complete(client, -1, EINVAL);
			}
			std::memcpy(d->value, rd.data(), std::min<size_t>(d->size, rd.size()));
			return complete(client, 0);
		}
	} else if (request == HIDIOCGRAWINFO) {
		if (auto *info = arg_struct<hidraw_devinfo>(arg, holder)) {
			info->bustype = kBusUsb;
			info->vendor = static_cast<__s16>(s.device.vid);
			info->product = static_cast<__s16>(s.device.pid);
			return complete(client, 0);
		}
	} else if (number == _IOC_NR(HIDIOCGFEATURE(0)) || number == _IOC_NR(HIDIOCSFEATURE(0))) {
		holder = resolve(arg, 0, size);
		if (!holder || size < 1) {
			return complete(client, -1, EINVAL);
		}
		const int result = number == _IOC_NR(HIDIOCGFEATURE(0))
					   ? get_feature(s, holder->data[0], holder->data, size)
					   : set_feature(s, holder->data, size);
		return result < 0 ? complete(client, -1, EPIPE) : complete(client, result);
	} else {
		return complete(client, -1, EINVAL);
	}
	complete(client, -1, EFAULT);
}

gboolean serve_reads(gpointer data);

// Completes the waiting reads whose reports are due; arms a timer for the
// next one.
void update_ready_byte(Stick &s, Clock::time_point now)
{
	if (s.pty_master < 0) {
		return;
	}
	// A node whose device went away polls ready (the kernel says POLLHUP), so
	// that a timed read wakes and fails rather than wait out its time.
	const bool due = s.gone || (s.stick->has_report() && report_due(s) <= now);
	if (due && !s.ready_byte) {
		s.ready_byte = write(s.pty_master, "\n", 1) == 1;
	} else if (!due && s.ready_byte) {
		char c = 0;
		s.ready_byte = read(s.pty_drain, &c, 1) != 1;
	}
}

void serve_reads_locked(Stick &s)
{
	const auto now = Clock::now();
	while (!s.reads.empty() && !s.gone) {
		if (!s.stick->has_report() || report_due(s) > now || !may_send_report(s)) {
			break;
		}
		PendingRead r = std::move(s.reads.front());
		s.reads.pop_front();
		UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(r.client.get());
		const size_t n = next_input_report(s, arg->data, static_cast<size_t>(arg->data_len), now);
		complete(r.client.get(), static_cast<long>(n));
	}
	update_ready_byte(s, Clock::now());
	const bool awaited = !s.reads.empty() || (s.pty_master >= 0 && !s.ready_byte);
	if (!awaited || s.timer_armed || s.gone) {
		return;
	}
	guint wait_ms = kSilentSlice_ms;
	if (s.stick->has_report()) {
		const auto left = std::chrono::ceil<std::chrono::milliseconds>(report_due(s) - now).count();
		wait_ms = static_cast<guint>(std::clamp<long long>(left, 0, kSilentSlice_ms));
	}
	GSource *timer = g_timeout_source_new(wait_ms);
	g_source_set_callback(timer, serve_reads, &s, nullptr);
	g_source_attach(timer, g_main_context_get_thread_default());
	g_source_unref(timer);
	s.timer_armed = true;
}

}  // namespace

namespace {

std::unique_lock<std::mutex> lock_of(Stick &s)
{
	return std::unique_lock<std::mutex>(s.owner->mutex);
}

// An unplug a stick asked for itself, after its last report, done once the
// lock is dropped.
void unplug_if_due(Stick &s, std::unique_lock<std::mutex> &lock)
{
	if (!s.unplug_due || s.gone) {
		return;
	}
	std::vector<std::string> paths;
	s.owner->unplug_locked(paths);
	lock.unlock();
	s.owner->remove_nodes(paths);
}

gboolean serve_reads(gpointer data)
{
	Stick &s = *static_cast<Stick *>(data);
	auto lock = lock_of(s);
	s.timer_armed = false;
	serve_reads_locked(s);
	unplug_if_due(s, lock);
	return G_SOURCE_REMOVE;
}

gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
	Stick &s = *static_cast<Stick *>(data);
	auto lock = lock_of(s);
	const gulong request = umockdev_ioctl_client_get_request(client);
	UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
	if (s.gone) {
		// What was in flight at the unplug is still reaped, ended with
		// ESHUTDOWN: libusb learns of the disconnect from those, as a
		// regular file never shows it the POLLERR a real node would.
		const bool reap = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
		if (reap && std::any_of(s.done.begin(), s.done.end(), [&](const Urb &u) { return u.client == client; })) {
			reap_urb(s, client, arg);
		} else {
			complete(client, -1, ENODEV);
		}
		return TRUE;
	}
	if (s.owner->backend == Backend::Libusb) {
		usb_ioctl(s, client, request, arg);
	} else {
		hidraw_ioctl(s, client, request, arg);
	}
	unplug_if_due(s, lock);
	return TRUE;
}

gboolean on_read(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
	Stick &s = *static_cast<Stick *>(data);
	auto lock = lock_of(s);
	if (s.gone || s.owner->backend != Backend::Hidraw) {
		complete(client, -1, s.gone ? EIO : EINVAL);
		return TRUE;
	}
	s.reads.push_back({keep(client)});
	serve_reads_locked(s);
	unplug_if_due(s, lock);
	return TRUE;
}

gboolean on_write(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
	Stick &s = *static_cast<Stick *>(data);
	auto lock = lock_of(s);
	// The stick has no output report: the endpoint stalls.
	complete(client, -1, s.gone ? EIO : EPIPE);
	return TRUE;
}

void on_vanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
	Stick &s = *static_cast<Stick *>(data);
	auto lock = lock_of(s);
	// Closing the file gives up its interface and its URBs.
	if (s.claimed_by == client) {
		s.claimed_by = nullptr;
	}
	auto mine = [&](const Urb &u) { return u.client == client; };
	s.waiting.erase(std::remove_if(s.waiting.begin(), s.waiting.end(), mine), s.waiting.end());
	s.done.erase(std::remove_if(s.done.begin(), s.done.end(), mine), s.done.end());
	s.reads.erase(std::remove_if(s.reads.begin(), s.reads.end(),
				     [&](const PendingRead &r) { return r.client.get() == client; }),
		      s.reads.end());
}

std::string hex_id(uint16_t v)
{
	char buf[8];
	std::snprintf(buf, sizeof buf, "%04x", v);
	return buf;
}

std::string take(gchar *s)
{
	std::string out = s ? s : "";
	g_free(s);
	return out;
}

}  // namespace

// The USB device of one stick in sysfs and udev, as both backends find it.
bool StickNodes::Impl::add_usb_device(Stick &s, const std::string &port, std::string &error)
{
	char bus_dev[32];
	std::snprintf(bus_dev, sizeof bus_dev, "%03d/%03d", s.busnum, s.devnum);
	const std::string usb_node = std::string("/dev/bus/usb/") + bus_dev;
	const std::string vid = hex_id(s.device.vid);
	const std::string pid = hex_id(s.device.pid);
	const std::string busnum = std::to_string(s.busnum);
	const std::string devnum = std::to_string(s.devnum);
	const std::string major_minor =
		std::to_string(kUsbDeviceMajor) + ":" + std::to_string((s.busnum - 1) * 128 + s.devnum - 1);
	s.usb_path = take(umockdev_testbed_add_device(
		testbed, "usb", port.c_str(), nullptr,
		// attributes
		"idVendor", vid.c_str(), "idProduct", pid.c_str(), "busnum", busnum.c_str(), "devnum", devnum.c_str(),
		"bConfigurationValue", "1", "bNumConfigurations", "1", "bcdDevice", "0100", "speed", "12", "dev",
		major_minor.c_str(), nullptr,
		// udev properties
		"DEVTYPE", "usb_device", "DEVNAME", usb_node.c_str(), "BUSNUM", bus_dev, "PRODUCT",
		(vid + "/" + pid + "/100").c_str(), nullptr));
	if (s.usb_path.empty()) {
		error = "cannot add the USB device to the testbed";
		return false;
	}
	const Bytes descriptors = usb_descriptors(s.device);
	umockdev_testbed_set_attribute_binary(testbed, s.usb_path.c_str(), "descriptors",
					      const_cast<guint8 *>(descriptors.data()), descriptors.size());
	const std::pair<const char *, const std::optional<std::wstring> *> strings[] = {
		{"manufacturer", &s.device.manufacturer}, {"product", &s.device.product}, {"serial", &s.device.serial}};
	for (const auto &[name, text] : strings) {
		if (*text) {
			umockdev_testbed_set_attribute(testbed, s.usb_path.c_str(), name, utf8(**text).c_str());
		}
	}
	if (backend == Backend::Libusb) {
		s.devnode = usb_node;
		// Only a device read from umockdev's record format gets a node file
		// of its own; libusb wants one to open.
		const std::string node = take(umockdev_testbed_get_root_dir(testbed)) + usb_node;
		g_mkdir_with_parents(node.substr(0, node.rfind('/')).c_str(), 0755);
		g_file_set_contents(node.c_str(), reinterpret_cast<const gchar *>(descriptors.data()),
				    static_cast<gssize>(descriptors.size()), nullptr);
	}
	return true;
}

// The interface, the hid device and the hidraw device under a stick's USB
// device, for the hidraw backend.
bool StickNodes::Impl::add_hidraw_device(Stick &s, const std::string &port, std::string &error)
{
	const std::string interface = port + ":1.0";
	const std::string iface_path = take(umockdev_testbed_add_device(
		testbed, "usb", interface.c_str(), s.usb_path.c_str(), "bInterfaceNumber", "00", "bInterfaceClass",
		"03", nullptr, "DEVTYPE", "usb_interface", nullptr));
	char hid_name[32];
	std::snprintf(hid_name, sizeof hid_name, "%04X:%04X:%04X.%04X", kBusUsb, s.device.vid, s.device.pid,
		      s.devnum);
	char hid_id[32];
	std::snprintf(hid_id, sizeof hid_id, "%04X:%08X:%08X", kBusUsb, s.device.vid, s.device.pid);
	const std::string name = s.device.product ? utf8(*s.device.product) : "";
	const std::string uniq = s.device.serial ? utf8(*s.device.serial) : "";
	const std::string hid_path =
		take(umockdev_testbed_add_device(testbed, "hid", hid_name, iface_path.c_str(), nullptr, "HID_ID",
						 hid_id, "HID_NAME", name.c_str(), "HID_UNIQ", uniq.c_str(), nullptr));
	if (iface_path.empty() || hid_path.empty()) {
		error = "cannot add the hid device to the testbed";
		return false;
	}
	s.parents = {hid_path, iface_path};
	const Bytes &rd = report_descriptor();
	umockdev_testbed_set_attribute_binary(testbed, hid_path.c_str(), "report_descriptor",
					      const_cast<guint8 *>(rd.data()), rd.size());
	const std::string hidraw = "hidraw" + std::to_string(next_hidraw++);
	s.devnode = "/dev/" + hidraw;
	// Only a device read from umockdev's record format gets a node file
	// (N:); with no contents given, that node is a pty.
	s.hidraw_path = hid_path + "/hidraw/" + hidraw;
	const std::string record = "P: " + s.hidraw_path.substr(strlen("/sys")) + "\nN: " + hidraw +
				   "\nE: DEVNAME=" + s.devnode + "\nE: SUBSYSTEM=hidraw\nA: dev=0:0\n";
	GError *record_error = nullptr;
	if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &record_error)) {
		if (record_error) {
			g_error_free(record_error);
		}
		error = "cannot add the hidraw device to the testbed";
		return false;
	}
	// hidapi reads the report descriptor through this link.
	umockdev_testbed_set_attribute_link(testbed, s.hidraw_path.c_str(), "device", "../..");
	return true;
}

// The pty that umockdev makes the hidraw node is not hidden from fstat, and
// hidapi finds the device by the number fstat gives: the device carries it.
bool StickNodes::Impl::number_hidraw_device(Stick &s, std::string &error)
{
	struct stat st {};
	const std::string root = take(umockdev_testbed_get_root_dir(testbed));
	if (stat((root + s.devnode).c_str(), &st) != 0) {
		error = "no node " + s.devnode + " in the testbed";
		return false;
	}
	const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
	umockdev_testbed_set_attribute(testbed, s.hidraw_path.c_str(), "dev", number.c_str());
	umockdev_testbed_set_property(testbed, s.hidraw_path.c_str(), "MAJOR", std::to_string(major(st.st_rdev)).c_str());
	umockdev_testbed_set_property(testbed, s.hidraw_path.c_str(), "MINOR", std::to_string(minor(st.st_rdev)).c_str());
	// The links from the number to the device, in sysfs and in umockdev's own map.
	const std::string char_dir = take(umockdev_testbed_get_sys_dir(testbed)) + "/dev/char/";
	const std::string node_map = root + "/dev/.node/" + s.devnode.substr(strlen("/dev/"));
	unlink((char_dir + "0:0").c_str());
	unlink(node_map.c_str());
	const std::string target = "../.." + s.hidraw_path.substr(strlen("/sys"));
	if (refuse_numbering || symlink(target.c_str(), (char_dir + number).c_str()) != 0 ||
	    symlink(number.c_str(), node_map.c_str()) != 0) {
		error = "cannot record the device number of " + s.devnode;
		return false;
	}
	s.pty_master = umockdev_testbed_get_dev_fd(testbed, s.devnode.c_str());
	char pty[64] = "";
	const ssize_t n = readlink((root + s.devnode).c_str(), pty, sizeof pty - 1);
	s.pty_drain = n > 0 ? open(pty, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
	if (s.pty_master < 0 || s.pty_drain < 0) {
		error = "cannot reach the pty behind " + s.devnode;
		return false;
	}
	// Raw, so that one byte is data at once and nothing echoes back.
	termios raw{};
	if (tcgetattr(s.pty_drain, &raw) == 0) {
		cfmakeraw(&raw);
		tcsetattr(s.pty_drain, TCSANOW, &raw);
	}
	update_ready_byte(s, Clock::now());
	return true;
}

bool StickNodes::Impl::plug(std::string &error)
{
	for (size_t i = 0; i < settings->devices.size(); ++i) {
		auto s = std::make_unique<Stick>();
		s->owner = this;
		s->index = i;
		s->device = settings->devices[i];
		// Each stick has its own chip and stations, as at hidapi's level.
		s->stick = std::make_unique<ReportStick>(settings, i);
		const StickSettings &own = settings->stick(i);
		s->stick->chip().set_identification(own.deviceid, own.chipid);
		s->devnum = next_devnum++;
		const size_t place = place_of(i);
		s->busnum = static_cast<int>(1 + place / kPortsPerBus);
		const std::string port = std::to_string(s->busnum) + "-" + std::to_string(1 + place % kPortsPerBus);
		if (!add_usb_device(*s, port, error) ||
		    (backend == Backend::Hidraw && !add_hidraw_device(*s, port, error))) {
			return false;
		}
		s->handler = umockdev_ioctl_base_new();
		g_signal_connect(s->handler, "handle-ioctl", G_CALLBACK(on_ioctl), s.get());
		g_signal_connect(s->handler, "handle-read", G_CALLBACK(on_read), s.get());
		g_signal_connect(s->handler, "handle-write", G_CALLBACK(on_write), s.get());
		g_signal_connect(s->handler, "client-vanished", G_CALLBACK(on_vanished), s.get());
		GError *gerror = nullptr;
		if (!umockdev_testbed_attach_ioctl(testbed, s->devnode.c_str(), s->handler, &gerror)) {
			error = std::string("cannot attach the stick to ") + s->devnode + ": " +
				(gerror ? gerror->message : "unknown error");
			if (gerror) {
				g_error_free(gerror);
			}
			return false;
		}
		s->handler_attached = true;
		if (backend == Backend::Hidraw && !number_hidraw_device(*s, error)) {
			return false;
		}
		if (i == 0) {
			s->faults = std::move(pending_faults);
			pending_faults.clear();
			s->reports_until_unplug = pending_unplug;
			pending_unplug = -1;
		}
		attached.push_back(s.get());
		sticks.push_back(std::move(s));
	}
	for (Stick *s : attached) {
		umockdev_testbed_uevent(testbed, s->usb_path.c_str(), "add");
		if (!s->hidraw_path.empty()) {
			umockdev_testbed_uevent(testbed, s->hidraw_path.c_str(), "add");
		}
	}
	return true;
}

void StickNodes::Impl::unplug_locked(std::vector<std::string> &paths)
{
	for (Stick *s : attached) {
		s->gone = true;
		// Waiting reads fail at once, as they do on a device that went away.
		for (PendingRead &r : s->reads) {
			complete(r.client.get(), -1, EIO);
		}
		s->reads.clear();
		update_ready_byte(*s, Clock::now());
		for (Urb &u : s->waiting) {
			reinterpret_cast<usbdevfs_urb *>(u.urb->data)->status = -ESHUTDOWN;
			s->done.push_back(std::move(u));
		}
		s->waiting.clear();
		if (!s->hidraw_path.empty()) {
			paths.push_back(s->hidraw_path);
		}
		paths.insert(paths.end(), s->parents.begin(), s->parents.end());
		paths.push_back(s->usb_path);
	}
	attached.clear();
}

void StickNodes::Impl::remove_nodes(const std::vector<std::string> &paths)
{
	for (const std::string &p : paths) {
		umockdev_testbed_uevent(testbed, p.c_str(), "remove");
		umockdev_testbed_remove_device(testbed, p.c_str());
	}
}

StickNodes::StickNodes(const Settings *settings, Backend backend) : impl_(std::make_unique<Impl>())
{
	impl_->settings = settings;
	impl_->backend = backend;
}

StickNodes::~StickNodes()
{
	// A program may keep its handle to the end, its hidapi thread calling
	// in while this goes: the sticks answer as unplugged from now on, and
	// their state is left to the process's end rather than freed under a
	// handler that umockdev's worker may be running.
	std::vector<std::string> paths;
	{
		std::lock_guard<std::mutex> lock(impl_->mutex);
		impl_->unplug_locked(paths);
	}
	static auto *retired = new std::vector<std::unique_ptr<Impl>>;
	retired->push_back(std::move(impl_));
	// The testbed goes, and its directory with it.
	g_object_unref(retired->back()->testbed);
}

bool StickNodes::start(std::string &error)
{
	if (!in_testbed_environment()) {
		error = "the process does not run under umockdev's preload library";
		return false;
	}
	impl_->testbed = umockdev_testbed_new();
	std::lock_guard<std::mutex> lock(impl_->mutex);
	return impl_->plug(error);
}

void StickNodes::add_fault(const NodeFault &fault)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	if (Stick *s = impl_->first()) {
		NodeFault f = fault;
		f.nth += s->requests[fault.report_id];
		s->faults.push_back(f);
	} else {
		impl_->pending_faults.push_back(fault);
	}
}

void StickNodes::refuse_detach(bool refuse)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	impl_->refuse_detach = refuse;
}

void StickNodes::refuse_numbering(bool refuse)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	impl_->refuse_numbering = refuse;
}

void StickNodes::unplug_after(int reports)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	if (Stick *s = impl_->first()) {
		s->reports_until_unplug = reports;
	} else {
		impl_->pending_unplug = reports;
	}
}

void StickNodes::unplug()
{
	std::vector<std::string> paths;
	{
		std::lock_guard<std::mutex> lock(impl_->mutex);
		impl_->unplug_locked(paths);
	}
	impl_->remove_nodes(paths);
}

bool StickNodes::replug(std::string &error)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	return !impl_->attached.empty() || impl_->plug(error);
}

std::vector<NodeTransfer> StickNodes::transfers() const
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	const Stick *s = impl_->first();
	return s ? s->transcript : std::vector<NodeTransfer>{};
}

bool StickNodes::driver_bound() const
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	const Stick *s = impl_->first();
	return s && s->driver_bound;
}

void silence_vanished_client_notes()
{
	static constexpr const char *kNote = "Destroying IoctlClient with open stream";
	g_log_set_handler(
		nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
		[](const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
			if (!message || !std::strstr(message, kNote)) {
				g_log_default_handler(domain, level, message, nullptr);
			}
		},
		nullptr);
}

bool in_testbed_environment()
{
	// umockdev_in_mock_environment() looks at the inode of /sys, which this
	// glibc's stat does not let the preload library fake; whether the
	// library is loaded is what counts.
	void *preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
	if (preload) {
		dlclose(preload);
	}
	return preload != nullptr;
}

}  // namespace corvane_sim::nodes
