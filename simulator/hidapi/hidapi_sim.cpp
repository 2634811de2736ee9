// SPDX-License-Identifier: MIT
// hidapi_sim.cpp - hidapi's C functions over the model of attached sticks
// (hidapi_model.h). One mutex guards the whole model, taken once per
// call; it is never held while a read waits for the pace of the RDS stream.
// Transfers allocate nothing, so that a program can count its own heap use
// with the simulator under it.
#include "hidapi_model.h"

// hidapi marks nothing for export on this platform, and the library is built
// with hidden visibility: its functions must be visible to stand in for it.
#pragma GCC visibility push(default)
#include <hidapi/hidapi.h>
#pragma GCC visibility pop

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace corvane_sim;
using namespace corvane_sim::hidapi_level;

namespace {

// How long a read waiting on a silent station sleeps between looks at the model.
constexpr std::chrono::milliseconds kSilentSlice{20};

wchar_t *copy_wide(const std::optional<std::wstring> &s)
{
	if (!s)
		return nullptr;
	auto *out = static_cast<wchar_t *>(std::malloc((s->size() + 1) * sizeof(wchar_t)));
	if (out)
		std::wmemcpy(out, s->c_str(), s->size() + 1);
	return out;
}

hid_device_info *make_info(const Entry &e)
{
	auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
	if (!info)
		return nullptr;
	info->path = static_cast<char *>(std::malloc(e.path.size() + 1));
	if (info->path)
		std::memcpy(info->path, e.path.c_str(), e.path.size() + 1);
	info->vendor_id = e.device.vid;
	info->product_id = e.device.pid;
	info->serial_number = copy_wide(e.device.serial);
	info->manufacturer_string = copy_wide(e.device.manufacturer);
	info->product_string = copy_wide(e.device.product);
	info->bus_type = HID_API_BUS_USB;
	return info;
}

void free_info(hid_device_info *info)
{
	while (info) {
		hid_device_info *next = info->next;
		std::free(info->path);
		std::free(info->serial_number);
		std::free(info->manufacturer_string);
		std::free(info->product_string);
		std::free(info);
		info = next;
	}
}

}  // namespace

// hidapi's opaque handle.
struct hid_device_ {
	std::shared_ptr<Entry> entry;
	bool nonblocking = false;
	hid_device_info *info = nullptr;
	std::wstring error;
};

namespace {

hid_device *open_entry(Model &m, corvane_sim_transfer &t, const std::shared_ptr<Entry> &e)
{
	long number = 0;
	int value = 0;
	if (take_fault(m, CORVANE_SIM_OPEN, number, value) || m.settings.refuse_open || !e ||
	    (m.settings.exclusive && e->open_count > 0)) {
		m.error = e ? L"device refused to open" : L"no such device";
		finish_transfer(t, -1);
		return nullptr;
	}
	auto *dev = new hid_device_;
	dev->entry = e;
	++e->open_count;
	m.peak_open_handles = std::max(m.peak_open_handles, ++m.open_handles);
	finish_transfer(t, 0);
	return dev;
}

int set_string(hid_device *dev, const std::optional<std::wstring> &s, wchar_t *out, size_t maxlen)
{
	if (!dev || !out || maxlen == 0)
		return -1;
	const std::wstring text = s ? *s : std::wstring();
	const size_t n = std::min(text.size(), maxlen - 1);
	std::wmemcpy(out, text.c_str(), n);
	out[n] = L'\0';
	return 0;
}

// How long a read may wait for its report.
struct Wait {
	int timeout_ms;          // -1: no limit
	bool of_handle = false;  // hid_read: no limit, or none at all on a non-blocking handle
	bool paced = true;       // false: the report is handed over at once
};

// One input report into `data`, waiting as `wait` says for the pace of the
// RDS stream. The read is recorded once it is over, since the lock may be
// dropped while it waits; `data` is only written at the very end.
int read_report(hid_device *dev, unsigned char *data, size_t length, Wait wait)
{
	auto lock = lock_model();
	Model &m = model();
	long number = 0;
	int value = 0;
	if (take_fault(m, CORVANE_SIM_READ, number, value))
		return finish_transfer(begin_transfer(m, CORVANE_SIM_READ, data, length), value, data);
	if (!dev || !data)
		return finish_transfer(begin_transfer(m, CORVANE_SIM_READ, data, length), -1);
	const int timeout_ms = wait.of_handle ? (dev->nonblocking ? 0 : -1) : wait.timeout_ms;
	const int short_length = take_short_read(m, number);
	const auto start = Chip::Clock::now();
	const auto deadline = timeout_ms < 0 ? Chip::Clock::time_point::max()
					     : start + std::chrono::milliseconds(timeout_ms);
	ReportStick *stick = dev->entry->stick.get();
	// Taken before the lock is first dropped: the stick then outlives the
	// handle, should another thread close it meanwhile.
	std::shared_ptr<ReportStick> keep_alive;
	auto now = start;
	for (;;) {
		auto wake = now + kSilentSlice;
		if (stick->has_report()) {
			const auto due = stick->next_report_time();
			if (!wait.paced || due <= now)
				break;
			wake = due;
		}
		if (now >= deadline)
			return finish_transfer(begin_transfer(m, CORVANE_SIM_READ, data, length), 0, data);
		if (!keep_alive)
			keep_alive = dev->entry->stick;
		lock.unlock();
		std::this_thread::sleep_until(std::min(wake, deadline));
		lock.lock();
		now = Chip::Clock::now();
	}
	const InputReport report = stick->next_input_report(now);
	size_t n = std::min<size_t>(length, report.size());
	if (short_length >= 0)
		n = std::min<size_t>(n, static_cast<size_t>(short_length));
	corvane_sim_transfer &t = begin_transfer(m, CORVANE_SIM_READ, data, length);
	std::memcpy(data, report.data(), n);
	return finish_transfer(t, static_cast<int>(n), data);
}

// Counts a feature transfer; the result that a fault, or a call hidapi would
// refuse, gives in place of the stick's answer.
std::optional<int> feature_refused(Model &m, int kind, const hid_device *dev, const unsigned char *data,
				   size_t length)
{
	long number = 0;
	int value = 0;
	if (take_fault(m, kind, number, value))
		return value;
	if (!dev || !data || length < static_cast<size_t>(kShortFeatureLength))
		return -1;
	return std::nullopt;
}

}  // namespace

extern "C" {

int hid_init(void)
{
	lock_model();
	return 0;
}

int hid_exit(void)
{
	lock_model();
	return 0;
}

hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
	auto lock = lock_model();
	hid_device_info *head = nullptr;
	hid_device_info **tail = &head;
	for (const auto &e : model().entries) {
		if ((vendor_id && e->device.vid != vendor_id) || (product_id && e->device.pid != product_id))
			continue;
		*tail = make_info(*e);
		if (!*tail)
			break;
		tail = &(*tail)->next;
	}
	if (head)
		++model().live_enumerations;
	return head;
}

void hid_free_enumeration(hid_device_info *devs)
{
	if (devs) {
		auto lock = lock_model();
		--model().live_enumerations;
	}
	free_info(devs);
}

hid_device *hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t *serial_number)
{
	auto lock = lock_model();
	Model &m = model();
	unsigned char ids[4];
	put_be16(ids, vendor_id);
	put_be16(ids + 2, product_id);
	corvane_sim_transfer &t = begin_transfer(m, CORVANE_SIM_OPEN, ids, 0);
	std::memcpy(t.sent, ids, sizeof ids);
	std::shared_ptr<Entry> found;
	for (const auto &e : m.entries) {
		if (e->device.vid == vendor_id && e->device.pid == product_id &&
		    (!serial_number || (e->device.serial && *e->device.serial == serial_number))) {
			found = e;
			break;
		}
	}
	return open_entry(m, t, found);
}

hid_device *hid_open_path(const char *path)
{
	auto lock = lock_model();
	Model &m = model();
	const size_t length = path ? std::strlen(path) : 0;
	corvane_sim_transfer &t =
		begin_transfer(m, CORVANE_SIM_OPEN, reinterpret_cast<const unsigned char *>(path), length);
	std::shared_ptr<Entry> found;
	for (const auto &e : m.entries) {
		if (path && e->path == path) {
			found = e;
			break;
		}
	}
	return open_entry(m, t, found);
}

void hid_close(hid_device *dev)
{
	auto lock = lock_model();
	Model &m = model();
	corvane_sim_transfer &t = begin_transfer(m, CORVANE_SIM_CLOSE, nullptr, 0);
	finish_transfer(t, 0);
	if (!dev)
		return;
	--dev->entry->open_count;
	--m.open_handles;
	free_info(dev->info);
	delete dev;
}

int hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
	return read_report(dev, data, length, Wait{milliseconds});
}

int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
	return read_report(dev, data, length, Wait{-1, true});
}

int hid_set_nonblocking(hid_device *dev, int nonblock)
{
	auto lock = lock_model();
	if (!dev)
		return -1;
	dev->nonblocking = nonblock != 0;
	return 0;
}

int hid_write(hid_device *dev, const unsigned char *, size_t)
{
	auto lock = lock_model();
	// The stick has no output report; its registers go by feature reports.
	if (dev)
		dev->error = L"the device has no output report";
	return -1;
}

int hid_send_feature_report(hid_device *dev, const unsigned char *data, size_t length)
{
	auto lock = lock_model();
	Model &m = model();
	corvane_sim_transfer &t = begin_transfer(m, CORVANE_SIM_SET, data, length);
	if (const std::optional<int> instead = feature_refused(m, CORVANE_SIM_SET, dev, data, length))
		return finish_transfer(t, *instead);
	const int result = dev->entry->stick->set_feature(data, length);
	if (result < 0)
		dev->error = L"no such feature report";
	return finish_transfer(t, result);
}

int hid_get_feature_report(hid_device *dev, unsigned char *data, size_t length)
{
	auto lock = lock_model();
	Model &m = model();
	corvane_sim_transfer &t = begin_transfer(m, CORVANE_SIM_GET, data, length);
	if (const std::optional<int> instead = feature_refused(m, CORVANE_SIM_GET, dev, data, length))
		return finish_transfer(t, *instead, data);
	const int result = dev->entry->stick->get_feature(data[0], data, length);
	if (result < 0)
		dev->error = L"no such feature report";
	return finish_transfer(t, result, data);
}

int hid_get_input_report(hid_device *dev, unsigned char *data, size_t length)
{
	// Asked for, the stick hands over its report at once, whatever the pace.
	return read_report(dev, data, length, Wait{0, false, false});
}

int hid_get_manufacturer_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
	auto lock = lock_model();
	return set_string(dev, dev ? dev->entry->device.manufacturer : std::nullopt, string, maxlen);
}

int hid_get_product_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
	auto lock = lock_model();
	return set_string(dev, dev ? dev->entry->device.product : std::nullopt, string, maxlen);
}

int hid_get_serial_number_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
	auto lock = lock_model();
	return set_string(dev, dev ? dev->entry->device.serial : std::nullopt, string, maxlen);
}

hid_device_info *hid_get_device_info(hid_device *dev)
{
	auto lock = lock_model();
	if (!dev)
		return nullptr;
	if (!dev->info)
		dev->info = make_info(*dev->entry);
	return dev->info;
}

int hid_get_indexed_string(hid_device *dev, int, wchar_t *string, size_t maxlen)
{
	auto lock = lock_model();
	if (dev)
		dev->error = L"the device has no indexed strings";
	if (string && maxlen > 0)
		string[0] = L'\0';
	return -1;
}

const wchar_t *hid_error(hid_device *dev)
{
	auto lock = lock_model();
	const std::wstring &e = dev ? dev->error : model().error;
	return e.empty() ? L"Success" : e.c_str();
}

const hid_api_version *hid_version(void)
{
	static const hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
						HID_API_VERSION_PATCH};
	return &version;
}

const char *hid_version_str(void)
{
	return HID_API_VERSION_STR;
}

}  // extern "C"
