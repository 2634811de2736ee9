// SPDX-License-Identifier: MIT
// usb_stick.cpp - the stick as a configfs gadget with a FunctionFS function.
//
// One thread reads ep0's events and answers the interface's control
// requests; another writes input report 18 to the interrupt endpoint at the
// chip's pace. Both work on the report-level stick under one mutex, held
// only while it computes, never across a blocking write.
#include "usb_stick.h"

#include "descriptors.h"
#include "report_stick.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane_sim::kernel {

namespace {

using Clock = Chip::Clock;
using nodes::Bytes;

constexpr const char *kGadgets = "/sys/kernel/config/usb_gadget";
constexpr const char *kFunctionFsMounts = "/run/corvane-sim/ffs";

// The requests' types; the HID class's requests are named in descriptors.h.
constexpr uint8_t kStandardInterfaceIn = USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_INTERFACE;
constexpr uint8_t kClassInterfaceIn = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
constexpr uint8_t kClassInterfaceOut = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
using nodes::kDescriptorHid;
using nodes::kDescriptorReport;
using nodes::kReportTypeFeature;
using nodes::kReportTypeInput;
// Where the interface's descriptors start in the configuration descriptor,
// and the HID descriptor among them.
constexpr size_t kConfigurationHeader = 9;
constexpr size_t kInterfaceLength = 9;
constexpr size_t kHidLength = 9;
constexpr int kInterfaceDescriptors = 3;  // interface, HID, endpoint
constexpr auto kInterval = std::chrono::milliseconds(nodes::kInterruptInterval_ms);
// How often the writer looks at a silent station again.
constexpr auto kSilentSlice = std::chrono::milliseconds(20);

bool write_text(const std::string &path, const std::string &text, std::string &error)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
	if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
		error = "cannot write " + path + ": " + std::strerror(errno);
		if (fd >= 0)
			close(fd);
		return false;
	}
	close(fd);
	return true;
}

bool make_dir(const std::string &path, std::string &error)
{
	if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
		error = "cannot create " + path + ": " + std::strerror(errno);
		return false;
	}
	return true;
}

std::string hex4(uint16_t v)
{
	char buf[8];
	std::snprintf(buf, sizeof buf, "0x%04x", v);
	return buf;
}

void put_le32(Bytes &b, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The function's descriptors for ep0: full speed only, as the stick is.
Bytes functionfs_descriptors()
{
	const Bytes configuration = nodes::configuration_descriptor();
	const Bytes interface(configuration.begin() + kConfigurationHeader, configuration.end());
	Bytes d;
	put_le32(d, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
	put_le32(d, 0);  // length, below
	put_le32(d, FUNCTIONFS_HAS_FS_DESC);
	put_le32(d, kInterfaceDescriptors);
	d.insert(d.end(), interface.begin(), interface.end());
	const auto length = static_cast<uint32_t>(d.size());
	for (int i = 0; i < 4; ++i)
		d[4 + i] = static_cast<uint8_t>(length >> (8 * i));
	return d;
}

// No strings of the function's own: the gadget's carry the stick's.
Bytes functionfs_strings()
{
	Bytes d;
	put_le32(d, FUNCTIONFS_STRINGS_MAGIC);
	put_le32(d, 16);
	put_le32(d, 0);
	put_le32(d, 0);
	return d;
}

Bytes hid_descriptor()
{
	const Bytes configuration = nodes::configuration_descriptor();
	const auto at = configuration.begin() + kConfigurationHeader + kInterfaceLength;
	return {at, at + kHidLength};
}

}  // namespace

struct UsbStick::Impl {
	const Settings *settings;
	size_t index;
	std::string name;  // of the gadget and its function
	std::string gadget;
	std::string mount;
	std::string udc;
	int ep0 = -1;
	int ep1 = -1;
	int last_report_file = -1;

	std::mutex mutex;
	std::condition_variable changed;
	std::unique_ptr<ReportStick> stick;
	bool enabled = false;
	Clock::duration report_gap = kInterval;
	DeviceFaults faults;
	std::thread control;
	std::thread interrupt;

	Impl(const Settings *s, size_t i)
	    : settings(s), index(i), name("corvane" + std::to_string(i)),
	      gadget(std::string(kGadgets) + "/" + name), mount(std::string(kFunctionFsMounts) + "/" + name),
	      udc("dummy_udc." + std::to_string(i)), stick(std::make_unique<ReportStick>(s, i))
	{}

	bool make_gadget(std::string &error);
	void control_loop();
	void interrupt_loop();
	void answer_setup(const usb_ctrlrequest &setup);
	void stall(const usb_ctrlrequest &setup);
};

bool UsbStick::Impl::make_gadget(std::string &error)
{
	const AttachedDevice &device = settings->devices[index];
	if (!make_dir(gadget, error) || !write_text(gadget + "/idVendor", hex4(device.vid), error) ||
	    !write_text(gadget + "/idProduct", hex4(device.pid), error) ||
	    !write_text(gadget + "/bcdDevice", hex4(nodes::kReleaseBcd), error) ||
	    !write_text(gadget + "/bcdUSB", hex4(0x0200), error) ||
	    !write_text(gadget + "/max_speed", "full-speed", error))
		return false;
	// Strings only when the stick has some: then the absent ones are empty,
	// as the gadget layer numbers all three or none.
	if (device.manufacturer || device.product || device.serial) {
		const std::string strings = gadget + "/strings/0x409";
		if (!make_dir(strings, error))
			return false;
		const std::pair<const char *, const std::optional<std::wstring> *> texts[] = {
			{"manufacturer", &device.manufacturer},
			{"product", &device.product},
			{"serialnumber", &device.serial}};
		for (const auto &[file, text] : texts)
			if (*text && !write_text(strings + "/" + file, nodes::utf8(**text), error))
				return false;
	}
	const std::string config = gadget + "/configs/c.1";
	const std::string function = gadget + "/functions/ffs." + name;
	if (!make_dir(config, error) || !write_text(config + "/MaxPower", "100", error) ||
	    !make_dir(function, error))
		return false;
	if (symlink(function.c_str(), (config + "/ffs." + name).c_str()) != 0 && errno != EEXIST) {
		error = "cannot link " + function + ": " + std::strerror(errno);
		return false;
	}
	if (!make_dir("/run/corvane-sim", error) || !make_dir(kFunctionFsMounts, error) ||
	    !make_dir(mount, error))
		return false;
	if (::mount(name.c_str(), mount.c_str(), "functionfs", 0, nullptr) != 0) {
		error = "cannot mount functionfs at " + mount + ": " + std::strerror(errno);
		return false;
	}
	ep0 = open((mount + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
	const Bytes descriptors = functionfs_descriptors();
	const Bytes strings = functionfs_strings();
	if (ep0 < 0 || write(ep0, descriptors.data(), descriptors.size()) < 0 ||
	    write(ep0, strings.data(), strings.size()) < 0) {
		error = "cannot write the descriptors to " + mount + "/ep0: " + std::strerror(errno);
		return false;
	}
	ep1 = open((mount + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
	if (ep1 < 0) {
		error = "cannot open " + mount + "/ep1: " + std::strerror(errno);
		return false;
	}
	const std::string clock = std::string("/run/corvane-sim/") + name + ".last-report";
	last_report_file = open(clock.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (last_report_file < 0) {
		error = "cannot create " + clock + ": " + std::strerror(errno);
		return false;
	}
	return true;
}

// NOLINTNEXTLINE(readability-make-member-function-const): it halts ep0
void UsbStick::Impl::stall(const usb_ctrlrequest &setup)
{
	// FunctionFS halts ep0 on a transfer against the request's direction.
	[[maybe_unused]] const ssize_t n =
		(setup.bRequestType & USB_DIR_IN) ? read(ep0, nullptr, 0) : write(ep0, nullptr, 0);
}

void UsbStick::Impl::answer_setup(const usb_ctrlrequest &setup)
{
	const uint16_t value = le16toh(setup.wValue);
	const uint16_t length = le16toh(setup.wLength);
	const auto type = static_cast<uint8_t>(value >> 8);
	const auto id = static_cast<uint8_t>(value & 0xFF);
	Bytes answer;
	std::optional<UsbFault> fault;

	if (setup.bRequestType == kStandardInterfaceIn && setup.bRequest == USB_REQ_GET_DESCRIPTOR &&
	    (type == kDescriptorReport || type == kDescriptorHid)) {
		answer = type == kDescriptorReport ? nodes::report_descriptor() : hid_descriptor();
	} else if (setup.bRequestType == kClassInterfaceIn && setup.bRequest == nodes::kRequestGetReport &&
		   (type == kReportTypeFeature || (type == kReportTypeInput && id == kRdsReportId))) {
		std::unique_lock<std::mutex> lock(mutex);
		fault = faults.take(id);
		answer.resize(kScratchReportLength);
		int n = -1;
		if (!(fault && fault->kind == UsbFault::Kind::Stall)) {
			if (type == kReportTypeInput) {
				const InputReport r = stick->next_input_report(Clock::now());
				answer.assign(r.begin(), r.end());
				n = static_cast<int>(r.size());
			} else {
				n = stick->get_feature(id, answer.data(), answer.size());
			}
		}
		lock.unlock();
		if (n < 0)
			return stall(setup);
		answer.resize(static_cast<size_t>(n));
		if (fault && fault->kind == UsbFault::Kind::Short) {
			answer.resize(
				std::min(answer.size(), static_cast<size_t>(std::max(fault->value, 0))));
		}
	} else if (setup.bRequestType == kClassInterfaceOut && setup.bRequest == nodes::kRequestSetReport &&
		   type == kReportTypeFeature) {
		{
			std::lock_guard<std::mutex> lock(mutex);
			fault = faults.take(id);
		}
		// The data stage cannot be refused once taken: what the stick
		// would refuse by its ID or length is stalled before it.
		if ((fault && fault->kind == UsbFault::Kind::Stall) || !ReportStick::may_set(id, length))
			return stall(setup);
		if (fault && fault->kind == UsbFault::Kind::Late)
			std::this_thread::sleep_for(std::chrono::milliseconds(fault->value));
		Bytes data(length);
		const ssize_t n = read(ep0, data.data(), data.size());
		if (n > 0 && data[0] == id) {
			std::lock_guard<std::mutex> lock(mutex);
			stick->set_feature(data.data(), static_cast<size_t>(n));
		}
		return;
	} else if (setup.bRequestType == kClassInterfaceOut && setup.bRequest == nodes::kRequestSetIdle) {
		[[maybe_unused]] const ssize_t n = read(ep0, nullptr, 0);
		return;
	} else {
		return stall(setup);
	}
	if (fault && fault->kind == UsbFault::Kind::Late)
		std::this_thread::sleep_for(std::chrono::milliseconds(fault->value));
	answer.resize(std::min<size_t>(answer.size(), length));
	// A host that gave up meanwhile has cancelled the request: the write
	// then fails, and there is nothing more to do.
	[[maybe_unused]] const ssize_t n = write(ep0, answer.data(), answer.size());
}

void UsbStick::Impl::control_loop()
{
	usb_functionfs_event events[8];
	for (;;) {
		const ssize_t n = read(ep0, events, sizeof events);
		if (n < 0) {
			if (errno == EINTR || errno == EAGAIN || errno == EIDRM || errno == EL2HLT)
				continue;
			return;
		}
		for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
			const usb_functionfs_event &e = events[i];
			if (e.type == FUNCTIONFS_SETUP) {
				answer_setup(e.u.setup);
			} else if (e.type == FUNCTIONFS_ENABLE || e.type == FUNCTIONFS_DISABLE ||
				   e.type == FUNCTIONFS_UNBIND) {
				std::lock_guard<std::mutex> lock(mutex);
				enabled = e.type == FUNCTIONFS_ENABLE;
				changed.notify_all();
			}
		}
	}
}

void UsbStick::Impl::interrupt_loop()
{
	Clock::time_point last_report{};
	for (;;) {
		std::unique_lock<std::mutex> lock(mutex);
		changed.wait(lock, [this] { return enabled; });
		const auto now = Clock::now();
		if (!stick->has_report()) {
			lock.unlock();
			std::this_thread::sleep_for(kSilentSlice);
			continue;
		}
		// The chip's pace, and no faster than the endpoint's interval: the
		// dummy host controller polls every frame, a real one as the
		// endpoint descriptor asks.
		const auto due = std::max(stick->next_report_time(), last_report + report_gap);
		if (due > now) {
			lock.unlock();
			std::this_thread::sleep_until(std::min(due, now + kSilentSlice));
			continue;
		}
		const InputReport report = stick->next_input_report(now);
		last_report = now;
		const size_t length = faults.input_report_length(kRdsReportId, report.size());
		lock.unlock();
		// When the stick offered the report, for the latency benchmark: taken
		// before, since after the write the reader may be quicker than this.
		const int64_t offered = Clock::now().time_since_epoch().count();
		[[maybe_unused]] const ssize_t stamped =
			pwrite(last_report_file, &offered, sizeof offered, 0);
		// Blocks until the host takes it; fails when the device goes.
		[[maybe_unused]] const ssize_t n = write(ep1, report.data(), length);
	}
}

UsbStick::UsbStick(const Settings *settings, size_t index) : impl_(std::make_unique<Impl>(settings, index)) {}

UsbStick::~UsbStick()
{
	// The threads block in the kernel on ep0 and ep1; they end with the
	// process, which is what ends the sticks.
	impl_->control.detach();
	impl_->interrupt.detach();
	// NOLINTNEXTLINE(bugprone-unhandled-exception-at-new): out of memory as a stick goes ends the guest either way
	static auto *retired = new std::vector<std::unique_ptr<Impl>>;
	retired->push_back(std::move(impl_));
}

bool UsbStick::start(std::string &error)
{
	if (!impl_->make_gadget(error))
		return false;
	impl_->control = std::thread([impl = impl_.get()] { impl->control_loop(); });
	impl_->interrupt = std::thread([impl = impl_.get()] { impl->interrupt_loop(); });
	return write_text(impl_->gadget + "/UDC", impl_->udc, error);
}

bool UsbStick::wait_configured(int timeout_ms)
{
	std::unique_lock<std::mutex> lock(impl_->mutex);
	return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
				       [this] { return impl_->enabled; });
}

void UsbStick::add_fault(const UsbFault &fault)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	impl_->faults.add(fault);
}

void UsbStick::set_report_gap(int ms)
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	impl_->report_gap = std::max<Clock::duration>(kInterval, std::chrono::milliseconds(ms));
}

size_t UsbStick::pending_faults()
{
	std::lock_guard<std::mutex> lock(impl_->mutex);
	return impl_->faults.pending();
}

bool UsbStick::unplug(std::string &error)
{
	return write_text(impl_->gadget + "/UDC", "\n", error);
}

bool UsbStick::replug(std::string &error)
{
	{
		std::lock_guard<std::mutex> lock(impl_->mutex);
		impl_->stick = std::make_unique<ReportStick>(impl_->settings, impl_->index);
		impl_->faults = DeviceFaults();
	}
	return write_text(impl_->gadget + "/UDC", impl_->udc, error);
}

}  // namespace corvane_sim::kernel
