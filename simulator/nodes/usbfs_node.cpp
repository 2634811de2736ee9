// SPDX-License-Identifier: MIT
// usbfs_node.cpp - the stick's USB device node (/dev/bus/usb/BBB/DDD) for
// libusb: its ioctls, control transfers, interrupt URBs and the kernel
// driver it detaches.
#include "descriptors.h"
#include "node_stick.h"

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace corvane_sim::nodes {

namespace {

// The requests' types, as the kernel's USB header names their parts; the
// HID class's requests are named in descriptors.h.
constexpr uint8_t kStandardDeviceIn = USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_DEVICE;
constexpr uint8_t kClassInterfaceIn = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
constexpr uint8_t kClassInterfaceOut = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
// A control URB's buffer opens with the eight setup bytes, and the data stage follows them in the
// same buffer.
constexpr size_t kSetupLength = 8;

// The name of the kernel driver the stick is bound to until detached.
constexpr const char *kKernelDriver = "usbhid";

// Answers a control transfer on the spot: it decodes the setup packet, reads or writes the data
// behind it, and leaves the outcome in the URB for a later reap. A request that no branch accepts
// keeps `result` at -1 and ends as a stall.
void finish_control(PluggedStick &s, usbdevfs_urb &urb, unsigned char *buffer)
{
	// This check also guards the unsigned subtraction below, which would wrap to a huge size for a
	// buffer under eight bytes.
	if (urb.buffer_length < static_cast<int>(kSetupLength)) {
		urb.status = -EINVAL;
		return;
	}
	const uint8_t type = buffer[0];
	const uint8_t request = buffer[1];
	// Setup fields are little-endian. Bytes 02 03 give 0x0302, which splits below into type 3 and
	// index 2.
	const auto value = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
	const auto length = static_cast<uint16_t>(buffer[6] | buffer[7] << 8);
	unsigned char *data = buffer + kSetupLength;
	// The data stage is bounded by both the length the setup asks for and the space left in the
	// buffer: a length of 255 in a 72-byte buffer leaves room for 64.
	const size_t room = std::min<size_t>(length, static_cast<size_t>(urb.buffer_length) - kSetupLength);
	const auto value_type = static_cast<uint8_t>(value >> 8);
	const auto value_index = static_cast<uint8_t>(value & 0xFF);
	int result = -1;
	if (type == kStandardDeviceIn && request == USB_REQ_GET_DESCRIPTOR) {
		Bytes d;
		if (value_type == kDescriptorDevice)
			d = device_descriptor(s.device);
		else if (value_type == kDescriptorConfiguration && value_index == 0)
			d = configuration_descriptor();
		else if (value_type == kDescriptorString)
			d = string_descriptor(s.device, value_index);
		if (!d.empty()) {
			// A longer descriptor is cut to the room given, so a host can read just the first
			// bytes to learn the full length and then ask again.
			result = static_cast<int>(std::min(room, d.size()));
			std::memcpy(data, d.data(), static_cast<size_t>(result));
		}
	} else if (type == kClassInterfaceIn && request == kRequestGetReport &&
		   value_type == kReportTypeFeature) {
		result = get_feature(s, value_index, data, room);
	} else if (type == kClassInterfaceOut && request == kRequestSetReport &&
		   value_type == kReportTypeFeature && room > 0 && data[0] == value_index) {
		// The report number travels twice, in the setup value and as the first data byte, and the
		// two must agree. The test of `room` comes first so that `data[0]` is inside the buffer.
		result = set_feature(s, data, room);
	}
	// A stalled control transfer shows up as EPIPE. The length counts only the data stage, without
	// the eight setup bytes.
	urb.status = result < 0 ? -EPIPE : 0;
	urb.actual_length = result < 0 ? 0 : result;
}

// Hands due reports to the interrupt URBs waiting for them.
void feed_interrupt(PluggedStick &s)
{
	// One clock reading serves the whole pass, both for the due check and as the time of each
	// report.
	const auto now = Clock::now();
	while (!s.waiting.empty() && s.stick->has_report() && report_due(s) <= now && may_send_report(s)) {
		// The entry is moved out before the pop, which destroys the queue's own copy. Its
		// references keep the URB and buffer alive until it is in `done`.
		Urb u = std::move(s.waiting.front());
		s.waiting.pop_front();
		auto *urb = reinterpret_cast<usbdevfs_urb *>(u.urb->data);
		urb->actual_length = static_cast<int>(
			next_input_report(s, u.buffer->data, static_cast<size_t>(u.buffer->data_len), now));
		urb->status = 0;
		s.done.push_back(std::move(u));
	}
}

// Queues an URB and completes the ioctl at once; the transfer's own result is fetched by reap_urb.
// Control URBs are answered here and go straight to `done`, while interrupt URBs wait until
// feed_interrupt has a report for them.
void submit_urb(PluggedStick &s, UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
	DataRef urb_data = resolve(arg, 0, sizeof(usbdevfs_urb));
	if (!urb_data)
		return complete(client, -1, EFAULT);
	auto *urb = reinterpret_cast<usbdevfs_urb *>(urb_data->data);
	// A negative length is taken as zero, since the cast would otherwise turn it into an enormous
	// size.
	DataRef buffer = resolve(urb_data.get(), offsetof(usbdevfs_urb, buffer),
				 static_cast<size_t>(std::max(urb->buffer_length, 0)));
	if (!buffer)
		return complete(client, -1, EFAULT);
	if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0) {
		// The answer must be written before the next line moves the buffer reference away.
		finish_control(s, *urb, buffer->data);
		s.done.push_back({client, std::move(urb_data), std::move(buffer)});
	} else if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && urb->endpoint == kInterruptInEndpoint) {
		// Only the client holding the interface may queue interrupt reads; control transfers need
		// no claim.
		if (s.claimed_by != client)
			return complete(client, -1, EINVAL);
		s.waiting.push_back({client, std::move(urb_data), std::move(buffer)});
	} else {
		return complete(client, -1, ENOENT);  // no such endpoint
	}
	complete(client, 0);
}

}  // namespace

// Returns one finished URB to the client that submitted it. Waiting URBs are fed first, so a
// report that has come due since the last call can be reaped by this one.
void reap_urb(PluggedStick &s, UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
	feed_interrupt(s);
	// The search takes the client's oldest finished URB and passes over those of other clients.
	auto it =
		std::find_if(s.done.begin(), s.done.end(), [&](const Urb &u) { return u.client == client; });
	if (it == s.done.end())
		return complete(client, -1, EAGAIN);
	DataRef pointer = resolve(arg, 0, sizeof(void *));
	if (!pointer || !umockdev_ioctl_data_set_ptr(pointer.get(), 0, it->urb.get()))
		return complete(client, -1, EFAULT);
	// The entry is dropped only once the client has its pointer; after a failure above it stays in
	// `done`.
	s.done.erase(it);
	complete(client, 0);
}

namespace {

// Cancels an URB that is still waiting. One already in `done` is not found, gets EINVAL and keeps
// its result for the reap.
void discard_urb(PluggedStick &s, UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
	gulong address = 0;
	// The argument carries the URB's address in the client, which is matched against the address
	// recorded for each waiting URB.
	std::memcpy(&address, arg->data, std::min(sizeof address, static_cast<size_t>(arg->data_len)));
	auto it = std::find_if(s.waiting.begin(), s.waiting.end(), [&](const Urb &u) {
		return u.client == client && u.urb->client_addr == address;
	});
	if (it == s.waiting.end())
		return complete(client, -1, EINVAL);
	auto *urb = reinterpret_cast<usbdevfs_urb *>(it->urb->data);
	// A cancelled URB is not gone: it moves to `done` with ENOENT as its status, and the client
	// still has to reap it.
	urb->status = -ENOENT;
	urb->actual_length = 0;
	s.done.push_back(std::move(*it));
	s.waiting.erase(it);
	complete(client, 0);
}

}  // namespace

void usb_ioctl(PluggedStick &s, UMockdevIoctlClient *client, gulong request, UMockdevIoctlData *arg)
{
	// Keeps the resolved argument alive while a case works through the plain pointer that
	// arg_struct returns.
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
			// ENODATA is how usbfs says that no driver is bound to the interface.
			if (g->interface != kInterfaceNumber || !s.driver_bound)
				return complete(client, -1, ENODATA);
			std::snprintf(g->driver, sizeof g->driver, "%s", kKernelDriver);
			return complete(client, 0);
		}
		return complete(client, -1, EFAULT);
	case USBDEVFS_IOCTL:
		if (auto *c = arg_struct<usbdevfs_ioctl>(arg, holder)) {
			if (c->ifno != kInterfaceNumber)
				return complete(client, -1, EINVAL);
			if (c->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
				// The refusal covers the first stick only and is tested before the binding, so it
				// holds even when no driver is bound.
				if (s.owner->refuse_detach && s.index == 0)
					return complete(client, -1, EPERM);
				if (!s.driver_bound)
					return complete(client, -1, ENODATA);
				s.driver_bound = false;
				return complete(client, 0);
			}
			if (c->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
				// The driver cannot come back while any client holds the interface, the caller
				// included, so a release has to come first.
				if (s.claimed_by)
					return complete(client, -1, EBUSY);
				s.driver_bound = true;
				return complete(client, 0);
			}
			return complete(client, -1, ENOTTY);
		}
		return complete(client, -1, EFAULT);
	case USBDEVFS_CLAIMINTERFACE:
		if (auto *ifno = arg_struct<unsigned int>(arg, holder)) {
			if (*ifno != kInterfaceNumber)
				return complete(client, -1, ENOENT);
			// The kernel lets one owner hold an interface: its driver, or one open file.
			if (s.driver_bound || (s.claimed_by && s.claimed_by != client))
				return complete(client, -1, EBUSY);
			// A client that already holds the interface may claim it again and succeeds.
			s.claimed_by = client;
			return complete(client, 0);
		}
		return complete(client, -1, EFAULT);
	case USBDEVFS_RELEASEINTERFACE:
		if (auto *ifno = arg_struct<unsigned int>(arg, holder)) {
			if (*ifno != kInterfaceNumber || s.claimed_by != client)
				return complete(client, -1, EINVAL);
			// Releasing does not bind the driver again; that takes a separate USBDEVFS_CONNECT.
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

}  // namespace corvane_sim::nodes
