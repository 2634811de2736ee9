// SPDX-License-Identifier: MIT
// hidraw_node.cpp - the stick's hidraw node (/dev/hidrawN) for hidapi's
// hidraw backend: its sysfs entries and device number, its ioctls, and its
// reads, served at the RDS pace and shown to poll() on the node's pty.
#include "descriptors.h"
#include "node_stick.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane_sim::nodes {

namespace {

// How often a read on a silent station looks at the model again.
constexpr guint kSilentSlice_ms = 20;

}  // namespace

void hidraw_ioctl(PluggedStick &s, UMockdevIoctlClient *client, gulong request, UMockdevIoctlData *arg)
{
	const auto number = _IOC_NR(request);
	const size_t size = _IOC_SIZE(request);
	DataRef holder;
	if (_IOC_TYPE(request) != 'H')
		return complete(client, -1, ENOTTY);
	if (request == HIDIOCGRDESCSIZE) {
		if (auto *n = arg_struct<int>(arg, holder)) {
			*n = static_cast<int>(report_descriptor().size());
			return complete(client, 0);
		}
	} else if (request == HIDIOCGRDESC) {
		if (auto *d = arg_struct<hidraw_report_descriptor>(arg, holder)) {
			const Bytes &rd = report_descriptor();
			if (d->size > HID_MAX_DESCRIPTOR_SIZE)
				return complete(client, -1, EINVAL);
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
		if (!holder || size < 1)
			return complete(client, -1, EINVAL);
		const int result = number == _IOC_NR(HIDIOCGFEATURE(0))
					   ? get_feature(s, holder->data[0], holder->data, size)
					   : set_feature(s, holder->data, size);
		return result < 0 ? complete(client, -1, EPIPE) : complete(client, result);
	} else {
		return complete(client, -1, EINVAL);
	}
	complete(client, -1, EFAULT);
}

namespace {

gboolean serve_reads(gpointer data);

}  // namespace

void update_ready_byte(PluggedStick &s, Clock::time_point now)
{
	if (s.pty_master < 0)
		return;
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

void serve_reads_locked(PluggedStick &s)
{
	const auto now = Clock::now();
	while (!s.reads.empty() && !s.gone) {
		if (!s.stick->has_report() || report_due(s) > now || !may_send_report(s))
			break;
		PendingRead r = std::move(s.reads.front());
		s.reads.pop_front();
		UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(r.client.get());
		const size_t n = next_input_report(s, arg->data, static_cast<size_t>(arg->data_len), now);
		complete(r.client.get(), static_cast<long>(n));
	}
	update_ready_byte(s, Clock::now());
	const bool awaited = !s.reads.empty() || (s.pty_master >= 0 && !s.ready_byte);
	if (!awaited || s.timer_armed || s.gone)
		return;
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

namespace {

gboolean serve_reads(gpointer data)
{
	PluggedStick &s = *static_cast<PluggedStick *>(data);
	auto lock = lock_of(s);
	s.timer_armed = false;
	serve_reads_locked(s);
	unplug_if_due(s, lock);
	return G_SOURCE_REMOVE;
}

}  // namespace

// The interface, the hid device and the hidraw device under a stick's USB
// device, for the hidraw backend.
bool Testbed::Impl::add_hidraw_device(PluggedStick &s, const std::string &port, std::string &error)
{
	const std::string interface = port + ":1.0";
	const std::string iface_path = take(umockdev_testbed_add_device(
		testbed, "usb", interface.c_str(), s.usb_path.c_str(), "bInterfaceNumber", "00",
		"bInterfaceClass", "03", nullptr, "DEVTYPE", "usb_interface", nullptr));
	char hid_name[32];
	std::snprintf(hid_name, sizeof hid_name, "%04X:%04X:%04X.%04X", kBusUsb, s.device.vid, s.device.pid,
		      s.devnum);
	char hid_id[32];
	std::snprintf(hid_id, sizeof hid_id, "%04X:%08X:%08X", kBusUsb, s.device.vid, s.device.pid);
	const std::string name = s.device.product ? utf8(*s.device.product) : "";
	const std::string uniq = s.device.serial ? utf8(*s.device.serial) : "";
	const std::string hid_path = take(umockdev_testbed_add_device(
		testbed, "hid", hid_name, iface_path.c_str(), nullptr, "HID_ID", hid_id, "HID_NAME",
		name.c_str(), "HID_UNIQ", uniq.c_str(), nullptr));
	if (iface_path.empty() || hid_path.empty()) {
		error = "cannot add the hid device to the testbed";
		return false;
	}
	s.parents = {hid_path, iface_path};
	const Bytes &rd = report_descriptor();
	umockdev_testbed_set_attribute_binary(testbed, hid_path.c_str(), "report_descriptor",
					      const_cast<guint8 *>(rd.data()), static_cast<gint>(rd.size()));
	const std::string hidraw = "hidraw" + std::to_string(next_hidraw++);
	s.devnode = "/dev/" + hidraw;
	// Only a device read from umockdev's record format gets a node file
	// (N:); with no contents given, that node is a pty.
	s.hidraw_path = hid_path + "/hidraw/" + hidraw;
	const std::string record = "P: " + s.hidraw_path.substr(strlen("/sys")) + "\nN: " + hidraw +
				   "\nE: DEVNAME=" + s.devnode + "\nE: SUBSYSTEM=hidraw\nA: dev=0:0\n";
	GError *record_error = nullptr;
	if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &record_error)) {
		if (record_error)
			g_error_free(record_error);
		error = "cannot add the hidraw device to the testbed";
		return false;
	}
	// hidapi reads the report descriptor through this link.
	umockdev_testbed_set_attribute_link(testbed, s.hidraw_path.c_str(), "device", "../..");
	return true;
}

// The pty that umockdev makes the hidraw node is not hidden from fstat, and
// hidapi finds the device by the number fstat gives: the device carries it.
// NOLINTNEXTLINE(readability-make-member-function-const): it changes the testbed this owns
bool Testbed::Impl::number_hidraw_device(PluggedStick &s, std::string &error)
{
	struct stat st {};
	const std::string root = take(umockdev_testbed_get_root_dir(testbed));
	if (stat((root + s.devnode).c_str(), &st) != 0) {
		error = "no node " + s.devnode + " in the testbed";
		return false;
	}
	const std::string number =
		std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
	umockdev_testbed_set_attribute(testbed, s.hidraw_path.c_str(), "dev", number.c_str());
	umockdev_testbed_set_property(testbed, s.hidraw_path.c_str(), "MAJOR",
				      std::to_string(major(st.st_rdev)).c_str());
	umockdev_testbed_set_property(testbed, s.hidraw_path.c_str(), "MINOR",
				      std::to_string(minor(st.st_rdev)).c_str());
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

}  // namespace corvane_sim::nodes
