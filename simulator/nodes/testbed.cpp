// SPDX-License-Identifier: MIT
// testbed.cpp - the umockdev testbed: plugs each stick in (its USB device in
// sysfs and udev, then its node), routes the node's calls to the stick, and
// unplugs it again.
#include "descriptors.h"
#include "node_stick.h"

#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane_sim::nodes {

namespace {

// Single-digit ports, so that sysfs paths sort as the numbers do; more
// sticks go to the next bus.
constexpr size_t kPortsPerBus = 8;
constexpr int kUsbDeviceMajor = 189;

gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
	PluggedStick &s = *static_cast<PluggedStick *>(data);
	auto lock = lock_of(s);
	const gulong request = umockdev_ioctl_client_get_request(client);
	UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
	if (s.gone) {
		// What was in flight at the unplug is still reaped, ended with
		// ESHUTDOWN: libusb learns of the disconnect from those, as a
		// regular file never shows it the POLLERR a real node would.
		const bool reap = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
		if (reap && std::any_of(s.done.begin(), s.done.end(),
					[&](const Urb &u) { return u.client == client; }))
			reap_urb(s, client, arg);
		else
			complete(client, -1, ENODEV);
		return TRUE;
	}
	if (s.owner->backend == Backend::Libusb)
		usb_ioctl(s, client, request, arg);
	else
		hidraw_ioctl(s, client, request, arg);
	unplug_if_due(s, lock);
	return TRUE;
}

gboolean on_read(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
	PluggedStick &s = *static_cast<PluggedStick *>(data);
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
	PluggedStick &s = *static_cast<PluggedStick *>(data);
	auto lock = lock_of(s);
	// The stick has no output report: the endpoint stalls.
	complete(client, -1, s.gone ? EIO : EPIPE);
	return TRUE;
}

void on_vanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
	PluggedStick &s = *static_cast<PluggedStick *>(data);
	auto lock = lock_of(s);
	// Closing the file gives up its interface and its URBs.
	if (s.claimed_by == client)
		s.claimed_by = nullptr;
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

}  // namespace

// The USB device of one stick in sysfs and udev, as both backends find it.
bool Testbed::Impl::add_usb_device(PluggedStick &s, const std::string &port, std::string &error)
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
		"idVendor", vid.c_str(), "idProduct", pid.c_str(), "busnum", busnum.c_str(), "devnum",
		devnum.c_str(), "bConfigurationValue", "1", "bNumConfigurations", "1", "bcdDevice", "0100",
		"speed", "12", "dev", major_minor.c_str(), nullptr,
		// udev properties
		"DEVTYPE", "usb_device", "DEVNAME", usb_node.c_str(), "BUSNUM", bus_dev, "PRODUCT",
		(vid + "/" + pid + "/100").c_str(), nullptr));
	if (s.usb_path.empty()) {
		error = "cannot add the USB device to the testbed";
		return false;
	}
	const Bytes descriptors = usb_descriptors(s.device);
	umockdev_testbed_set_attribute_binary(testbed, s.usb_path.c_str(), "descriptors",
					      const_cast<guint8 *>(descriptors.data()),
					      static_cast<gint>(descriptors.size()));
	const std::pair<const char *, const std::optional<std::wstring> *> strings[] = {
		{"manufacturer", &s.device.manufacturer},
		{"product", &s.device.product},
		{"serial", &s.device.serial}};
	for (const auto &[name, text] : strings) {
		if (*text) {
			umockdev_testbed_set_attribute(testbed, s.usb_path.c_str(), name,
						       utf8(**text).c_str());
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

bool Testbed::Impl::plug(std::string &error)
{
	for (size_t i = 0; i < settings->devices.size(); ++i) {
		auto s = std::make_unique<PluggedStick>();
		s->owner = this;
		s->index = i;
		s->device = settings->devices[i];
		// Each stick has its own chip and stations, as at hidapi's level.
		s->stick = std::make_unique<ReportStick>(settings, i);
		s->devnum = next_devnum++;
		const size_t place = place_of(i);
		s->busnum = static_cast<int>(1 + place / kPortsPerBus);
		const std::string port =
			std::to_string(s->busnum) + "-" + std::to_string(1 + place % kPortsPerBus);
		if (!add_usb_device(*s, port, error) ||
		    (backend == Backend::Hidraw && !add_hidraw_device(*s, port, error)))
			return false;
		s->handler = umockdev_ioctl_base_new();
		g_signal_connect(s->handler, "handle-ioctl", G_CALLBACK(on_ioctl), s.get());
		g_signal_connect(s->handler, "handle-read", G_CALLBACK(on_read), s.get());
		g_signal_connect(s->handler, "handle-write", G_CALLBACK(on_write), s.get());
		g_signal_connect(s->handler, "client-vanished", G_CALLBACK(on_vanished), s.get());
		GError *gerror = nullptr;
		if (!umockdev_testbed_attach_ioctl(testbed, s->devnode.c_str(), s->handler, &gerror)) {
			error = std::string("cannot attach the stick to ") + s->devnode + ": " +
				(gerror ? gerror->message : "unknown error");
			if (gerror)
				g_error_free(gerror);
			return false;
		}
		s->handler_attached = true;
		if (backend == Backend::Hidraw && !number_hidraw_device(*s, error))
			return false;
		if (i == 0) {
			for (const NodeFault &f : pending_faults)
				s->faults.add(f);
			pending_faults.clear();
			s->reports_until_unplug = pending_unplug;
			pending_unplug = -1;
		}
		attached.push_back(s.get());
		sticks.push_back(std::move(s));
	}
	for (PluggedStick *s : attached) {
		umockdev_testbed_uevent(testbed, s->usb_path.c_str(), "add");
		if (!s->hidraw_path.empty())
			umockdev_testbed_uevent(testbed, s->hidraw_path.c_str(), "add");
	}
	return true;
}

void Testbed::Impl::unplug_locked(std::vector<std::string> &paths)
{
	for (PluggedStick *s : attached) {
		s->gone = true;
		// Waiting reads fail at once, as they do on a device that went away.
		for (PendingRead &r : s->reads)
			complete(r.client.get(), -1, EIO);
		s->reads.clear();
		update_ready_byte(*s, Clock::now());
		for (Urb &u : s->waiting) {
			reinterpret_cast<usbdevfs_urb *>(u.urb->data)->status = -ESHUTDOWN;
			s->done.push_back(std::move(u));
		}
		s->waiting.clear();
		if (!s->hidraw_path.empty())
			paths.push_back(s->hidraw_path);
		paths.insert(paths.end(), s->parents.begin(), s->parents.end());
		paths.push_back(s->usb_path);
	}
	attached.clear();
}

// NOLINTNEXTLINE(readability-make-member-function-const): it changes the testbed this owns
void Testbed::Impl::remove_nodes(const std::vector<std::string> &paths)
{
	for (const std::string &p : paths) {
		umockdev_testbed_uevent(testbed, p.c_str(), "remove");
		umockdev_testbed_remove_device(testbed, p.c_str());
	}
}

Testbed::Testbed(const Settings *settings, Backend backend) : impl_(std::make_unique<Impl>())
{
	impl_->settings = settings;
	impl_->backend = backend;
}

Testbed::~Testbed()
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
	// NOLINTNEXTLINE(bugprone-unhandled-exception-at-new): out of memory as the sticks go ends the program either way
	static auto *retired = new std::vector<std::unique_ptr<Impl>>;
	retired->push_back(std::move(impl_));
	// The testbed goes, and its directory with it.
	g_object_unref(retired->back()->testbed);
}

bool Testbed::start(std::string &error)
{
	if (!in_testbed_environment()) {
		error = "the process does not run under umockdev's preload library";
		return false;
	}
	impl_->testbed = umockdev_testbed_new();
	std::lock_guard<std::mutex> lock(impl_->mutex);
	return impl_->plug(error);
}

void Testbed::add_fault(const NodeFault &fault)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	if (PluggedStick *s = impl_->first())
		s->faults.add(fault);
	else
		impl_->pending_faults.push_back(fault);
}

void Testbed::refuse_detach(bool refuse)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	impl_->refuse_detach = refuse;
}

void Testbed::refuse_numbering(bool refuse)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	impl_->refuse_numbering = refuse;
}

void Testbed::unplug_after(int reports)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	if (PluggedStick *s = impl_->first())
		s->reports_until_unplug = reports;
	else
		impl_->pending_unplug = reports;
}

void Testbed::unplug()
{
	std::vector<std::string> paths;
	{
		std::lock_guard<std::mutex> lock(impl_->mutex);
		impl_->unplug_locked(paths);
	}
	impl_->remove_nodes(paths);
}

bool Testbed::replug(std::string &error)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	return !impl_->attached.empty() || impl_->plug(error);
}

std::vector<NodeTransfer> Testbed::transfers() const
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	const PluggedStick *s = impl_->first();
	return s ? std::vector<NodeTransfer>(s->transcript.begin(), s->transcript.end())
		 : std::vector<NodeTransfer>{};
}

bool Testbed::driver_bound() const
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	const PluggedStick *s = impl_->first();
	return s && s->driver_bound;
}

void silence_vanished_client_notes()
{
	static constexpr const char *kNote = "Destroying IoctlClient with open stream";
	g_log_set_handler(
		nullptr,
		static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
		[](const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
			if (!message || !std::strstr(message, kNote))
				g_log_default_handler(domain, level, message, nullptr);
		},
		nullptr);
}

bool in_testbed_environment()
{
	// umockdev_in_mock_environment() looks at the inode of /sys, which this
	// glibc's stat does not let the preload library fake; whether the
	// library is loaded is what counts.
	void *preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
	if (preload)
		dlclose(preload);
	return preload != nullptr;
}

}  // namespace corvane_sim::nodes
