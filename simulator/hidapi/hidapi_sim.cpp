// SPDX-License-Identifier: MIT
// hidapi_sim.cpp - hidapi's C functions and the control interface, over the
// model of attached sticks. One mutex guards the whole model, taken once per
// call; it is never held while a read waits for the pace of the RDS stream.
// Transfers allocate nothing, so that a program can count its own heap use
// with the simulator under it.
#include "corvane_input_file.h"
#include "corvane_sim.h"
#include "report_stick.h"

// hidapi marks nothing for export on this platform, and the library is built
// with hidden visibility: its functions must be visible to stand in for it.
#pragma GCC visibility push(default)
#include <hidapi/hidapi.h>
#pragma GCC visibility pop

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

using namespace corvane_sim;

namespace {

// How long a read waiting on a silent station sleeps between looks at the model.
constexpr std::chrono::milliseconds kSilentSlice{20};
constexpr int kKindCount = 5;

struct Entry {
	AttachedDevice device;
	std::string path;
	std::shared_ptr<ReportStick> stick;
	int open_count = 0;
};

struct Fault {
	int kind;
	long target;  // the transfer count at which it strikes
	int value;
	bool short_read;
};

// The last CORVANE_SIM_TRANSCRIPT_MAX transfers, oldest first, in a ring
// allocated once.
class Transcript {
public:
	Transcript() : slots_(kCapacity) {}

	size_t size() const { return size_; }
	const corvane_sim_transfer &operator[](size_t index) const
	{
		return slots_[(first_ + index) % kCapacity];
	}
	// The slot of a new newest transfer, to be filled in; a full ring drops
	// its oldest one for it.
	corvane_sim_transfer &append()
	{
		corvane_sim_transfer &slot = slots_[(first_ + size_) % kCapacity];
		if (size_ < kCapacity) {
			++size_;
		} else {
			first_ = (first_ + 1) % kCapacity;
		}
		return slot;
	}
	void clear() { first_ = size_ = 0; }

private:
	static constexpr size_t kCapacity = CORVANE_SIM_TRANSCRIPT_MAX;
	std::vector<corvane_sim_transfer> slots_;
	size_t first_ = 0;
	size_t size_ = 0;
};

struct Model {
	std::mutex mutex;
	bool initialized = false;
	Settings settings;
	std::vector<std::shared_ptr<Entry>> entries;
	std::array<long, kKindCount> count{};
	std::vector<Fault> faults;
	std::array<int, kKindCount> fail_all{};
	Transcript transcript;
	std::wstring error;
	// Live across resets: handles and lists outlive the settings they came from.
	int open_handles = 0;
	int peak_open_handles = 0;
	long live_enumerations = 0;
};

// Never destroyed: another thread may still call in while the process exits.
Model &model()
{
	static Model *m = new Model;
	return *m;
}

bool same_device(const AttachedDevice &a, const AttachedDevice &b)
{
	return a.vid == b.vid && a.pid == b.pid && a.manufacturer == b.manufacturer &&
	       a.product == b.product && a.serial == b.serial && a.path == b.path;
}

// Matches the entries to the configured devices, keeping the stick of an
// entry whose device stayed the same.
void rebuild_entries(Model &m, bool keep)
{
	std::vector<std::shared_ptr<Entry>> entries;
	for (size_t i = 0; i < m.settings.devices.size(); ++i) {
		const AttachedDevice &device = m.settings.devices[i];
		if (keep && i < m.entries.size() && same_device(m.entries[i]->device, device)) {
			entries.push_back(m.entries[i]);
			continue;
		}
		auto e = std::make_shared<Entry>();
		e->device = device;
		e->path = device.path ? *device.path : "corvane-sim:" + std::to_string(i);
		e->stick = std::make_shared<ReportStick>(&m.settings, i);
		entries.push_back(e);
	}
	m.entries = std::move(entries);
}

void reset_locked(Model &m)
{
	m.settings = default_settings();
	rebuild_entries(m, false);
	m.count = {};
	m.faults.clear();
	m.fail_all = {};
	m.transcript.clear();
	m.error.clear();
	m.peak_open_handles = m.open_handles;
}

void copy_error(const std::string &message, char *err, size_t errlen)
{
	if (err && errlen > 0) {
		std::snprintf(err, errlen, "%s", message.c_str());
	}
}

int configure_locked(Model &m, const std::string &text, const char *origin, std::string &error)
{
	Settings next = m.settings;
	std::vector<FaultRequest> faults;
	try {
		if (!apply_config(text, origin, next, faults, error)) {
			return -1;  // nothing of a bad text is applied
		}
	} catch (const std::bad_alloc &) {
		error = std::string(origin ? origin : "config") + ": out of memory for its captures";
		return -1;
	}
	const bool devices_changed = next.devices_version != m.settings.devices_version;
	std::vector<bool> ids_changed;
	const Settings &was_settings = m.settings;
	const Settings &now_settings = next;
	for (size_t i = 0; i < m.entries.size(); ++i) {
		const StickSettings &was = was_settings.stick(i);
		const StickSettings &now = now_settings.stick(i);
		ids_changed.push_back(was.deviceid != now.deviceid || was.chipid != now.chipid);
	}
	m.settings = std::move(next);
	if (devices_changed) {
		rebuild_entries(m, true);
	}
	for (size_t i = 0; i < ids_changed.size() && i < m.entries.size(); ++i) {
		if (ids_changed[i]) {
			const StickSettings &stick = m.settings.stick(i);
			m.entries[i]->stick->chip().set_identification(stick.deviceid, stick.chipid);
		}
	}
	for (const FaultRequest &f : faults) {
		m.faults.push_back({f.kind, m.count[f.kind] + f.nth, f.value, f.short_read});
	}
	return 0;
}

int configure_file_locked(Model &m, const char *path, std::string &error)
{
	if (!path) {
		// As open(2) would answer a null name.
		corvane_common::InputFile none;
		none.status = corvane_common::InputFile::Status::CannotOpen;
		none.error_number = EFAULT;
		error = corvane_common::cannot_read("configuration", "(null)", none);
		return -1;
	}
	const corvane_common::InputFile file = corvane_common::read_input_file(path);
	if (file.status != corvane_common::InputFile::Status::Ok) {
		error = corvane_common::cannot_read("configuration", path, file);
		return -1;
	}
	return configure_locked(m, file.text, path, error);
}

// Every entry point comes through here: the first one sets the model up from
// CORVANE_SIM_CONFIG.
std::unique_lock<std::mutex> lock_model()
{
	Model &m = model();
	std::unique_lock<std::mutex> lock(m.mutex);
	if (!m.initialized) {
		m.initialized = true;
		reset_locked(m);
		if (const char *path = std::getenv("CORVANE_SIM_CONFIG")) {
			std::string error;
			if (configure_file_locked(m, path, error) != 0) {
				std::fprintf(stderr, "%s\n", error.c_str());
				std::exit(2);
			}
		}
	}
	return lock;
}

// Counts a transfer and tells whether a fault replaces it (with `value`).
bool take_fault(Model &m, int kind, long &number, int &value)
{
	number = ++m.count[kind];
	if (m.fail_all[kind] != 0) {
		value = m.fail_all[kind];
		return true;
	}
	for (auto it = m.faults.begin(); it != m.faults.end(); ++it) {
		if (!it->short_read && it->kind == kind && it->target == number) {
			value = it->value;
			m.faults.erase(it);
			return true;
		}
	}
	return false;
}

// The length a short read cuts the `number`-th read to, or -1.
int take_short_read(Model &m, long number)
{
	for (auto it = m.faults.begin(); it != m.faults.end(); ++it) {
		if (it->short_read && it->target == number) {
			const int length = it->value;
			m.faults.erase(it);
			return length;
		}
	}
	return -1;
}

// Records a transfer in the transcript, with the caller's buffer as passed
// in; finish_transfer adds the result and the reply. Nothing may be recorded
// in between, and the model's lock is held throughout.
corvane_sim_transfer &begin_transfer(Model &m, corvane_sim_kind kind, const unsigned char *data,
				     size_t length)
{
	corvane_sim_transfer &t = m.transcript.append();
	t.kind = kind;
	t.result = 0;
	t.length = length;
	const size_t n = data ? std::min<size_t>(length, CORVANE_SIM_REPORT_MAX) : 0;
	if (n > 0) {
		std::memcpy(t.sent, data, n);
	}
	std::memset(t.sent + n, 0, CORVANE_SIM_REPORT_MAX - n);
	std::memset(t.reply, 0, CORVANE_SIM_REPORT_MAX);
	return t;
}

int finish_transfer(corvane_sim_transfer &t, int result, const unsigned char *reply = nullptr)
{
	t.result = result;
	if (reply) {
		std::memcpy(t.reply, reply, std::min<size_t>(t.length, CORVANE_SIM_REPORT_MAX));
	}
	return result;
}

wchar_t *copy_wide(const std::optional<std::wstring> &s)
{
	if (!s) {
		return nullptr;
	}
	auto *out = static_cast<wchar_t *>(std::malloc((s->size() + 1) * sizeof(wchar_t)));
	if (out) {
		std::wmemcpy(out, s->c_str(), s->size() + 1);
	}
	return out;
}

hid_device_info *make_info(const Entry &e)
{
	auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
	if (!info) {
		return nullptr;
	}
	info->path = static_cast<char *>(std::malloc(e.path.size() + 1));
	if (info->path) {
		std::memcpy(info->path, e.path.c_str(), e.path.size() + 1);
	}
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
	if (!dev || !out || maxlen == 0) {
		return -1;
	}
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
	if (take_fault(m, CORVANE_SIM_READ, number, value)) {
		return finish_transfer(begin_transfer(m, CORVANE_SIM_READ, data, length), value, data);
	}
	if (!dev || !data) {
		return finish_transfer(begin_transfer(m, CORVANE_SIM_READ, data, length), -1);
	}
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
			if (!wait.paced || due <= now) {
				break;
			}
			wake = due;
		}
		if (now >= deadline) {
			return finish_transfer(begin_transfer(m, CORVANE_SIM_READ, data, length), 0, data);
		}
		if (!keep_alive) {
			keep_alive = dev->entry->stick;
		}
		lock.unlock();
		std::this_thread::sleep_until(std::min(wake, deadline));
		lock.lock();
		now = Chip::Clock::now();
	}
	const InputReport report = stick->next_input_report(now);
	size_t n = std::min<size_t>(length, report.size());
	if (short_length >= 0) {
		n = std::min<size_t>(n, static_cast<size_t>(short_length));
	}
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
	if (take_fault(m, kind, number, value)) {
		return value;
	}
	if (!dev || !data || length < static_cast<size_t>(kShortFeatureLength)) {
		return -1;
	}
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
		if ((vendor_id && e->device.vid != vendor_id) || (product_id && e->device.pid != product_id)) {
			continue;
		}
		*tail = make_info(*e);
		if (!*tail) {
			break;
		}
		tail = &(*tail)->next;
	}
	if (head) {
		++model().live_enumerations;
	}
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
	corvane_sim_transfer &t = begin_transfer(m, CORVANE_SIM_OPEN, reinterpret_cast<const unsigned char *>(path), length);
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
	if (!dev) {
		return;
	}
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
	if (!dev) {
		return -1;
	}
	dev->nonblocking = nonblock != 0;
	return 0;
}

int hid_write(hid_device *dev, const unsigned char *, size_t)
{
	auto lock = lock_model();
	// The stick has no output report; its registers go by feature reports.
	if (dev) {
		dev->error = L"the device has no output report";
	}
	return -1;
}

int hid_send_feature_report(hid_device *dev, const unsigned char *data, size_t length)
{
	auto lock = lock_model();
	Model &m = model();
	corvane_sim_transfer &t = begin_transfer(m, CORVANE_SIM_SET, data, length);
	if (const std::optional<int> instead = feature_refused(m, CORVANE_SIM_SET, dev, data, length)) {
		return finish_transfer(t, *instead);
	}
	const int result = dev->entry->stick->set_feature(data, length);
	if (result < 0) {
		dev->error = L"no such feature report";
	}
	return finish_transfer(t, result);
}

int hid_get_feature_report(hid_device *dev, unsigned char *data, size_t length)
{
	auto lock = lock_model();
	Model &m = model();
	corvane_sim_transfer &t = begin_transfer(m, CORVANE_SIM_GET, data, length);
	if (const std::optional<int> instead = feature_refused(m, CORVANE_SIM_GET, dev, data, length)) {
		return finish_transfer(t, *instead, data);
	}
	const int result = dev->entry->stick->get_feature(data[0], data, length);
	if (result < 0) {
		dev->error = L"no such feature report";
	}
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
	if (!dev) {
		return nullptr;
	}
	if (!dev->info) {
		dev->info = make_info(*dev->entry);
	}
	return dev->info;
}

int hid_get_indexed_string(hid_device *dev, int, wchar_t *string, size_t maxlen)
{
	auto lock = lock_model();
	if (dev) {
		dev->error = L"the device has no indexed strings";
	}
	if (string && maxlen > 0) {
		string[0] = L'\0';
	}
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

/* The control interface. */

void corvane_sim_reset(void)
{
	auto lock = lock_model();
	reset_locked(model());
}

int corvane_sim_configure(const char *text, const char *origin, char *err, size_t errlen)
{
	auto lock = lock_model();
	std::string error;
	if (configure_locked(model(), text ? text : "", origin, error) != 0) {
		copy_error(error, err, errlen);
		return -1;
	}
	return 0;
}

int corvane_sim_configure_file(const char *path, char *err, size_t errlen)
{
	auto lock = lock_model();
	std::string error;
	if (configure_file_locked(model(), path, error) != 0) {
		copy_error(error, err, errlen);
		return -1;
	}
	return 0;
}

void corvane_sim_clear_devices(void)
{
	auto lock = lock_model();
	Model &m = model();
	m.settings.devices.clear();
	m.settings.devices_configured = true;
	rebuild_entries(m, true);
}

void corvane_sim_add_device(uint16_t vid, uint16_t pid, const wchar_t *manufacturer, const wchar_t *product,
			    const wchar_t *serial)
{
	auto lock = lock_model();
	Model &m = model();
	AttachedDevice d;
	d.vid = vid;
	d.pid = pid;
	if (manufacturer) d.manufacturer = manufacturer;
	if (product) d.product = product;
	if (serial) d.serial = serial;
	if (!m.settings.devices_configured) {
		m.settings.devices.clear();
		m.settings.devices_configured = true;
	}
	m.settings.devices.push_back(d);
	rebuild_entries(m, true);
}

void corvane_sim_fail_nth(enum corvane_sim_kind kind, int nth, int value)
{
	auto lock = lock_model();
	Model &m = model();
	if (kind < 0 || kind >= kKindCount || nth < 1) {
		return;
	}
	m.faults.push_back({kind, m.count[kind] + nth, value, false});
}

void corvane_sim_fail_all(enum corvane_sim_kind kind, int value)
{
	auto lock = lock_model();
	if (kind >= 0 && kind < kKindCount) {
		model().fail_all[kind] = value;
	}
}

void corvane_sim_short_read(int nth, int length)
{
	auto lock = lock_model();
	Model &m = model();
	if (nth < 1 || length < 0 || length >= kRdsReportLength) {
		return;
	}
	m.faults.push_back({CORVANE_SIM_READ, m.count[CORVANE_SIM_READ] + nth, length, true});
}

size_t corvane_sim_transcript_size(void)
{
	auto lock = lock_model();
	return model().transcript.size();
}

int corvane_sim_transcript_get(size_t index, struct corvane_sim_transfer *out)
{
	auto lock = lock_model();
	const Model &m = model();
	if (index >= m.transcript.size() || !out) {
		return -1;
	}
	*out = m.transcript[index];
	return 0;
}

void corvane_sim_transcript_clear(void)
{
	auto lock = lock_model();
	model().transcript.clear();
}

uint16_t corvane_sim_get_register(int reg)
{
	auto lock = lock_model();
	const Model &m = model();
	if (m.entries.empty() || reg < 0 || reg >= kRegisterCount) {
		return 0;
	}
	return m.entries.front()->stick->chip().peek_register(reg);
}

void corvane_sim_set_register(int reg, uint16_t value)
{
	auto lock = lock_model();
	Model &m = model();
	if (!m.entries.empty() && reg >= 0 && reg < kRegisterCount) {
		m.entries.front()->stick->chip().plant_register(reg, value);
	}
}

int corvane_sim_open_handles(void)
{
	auto lock = lock_model();
	return model().open_handles;
}

int corvane_sim_peak_open_handles(void)
{
	auto lock = lock_model();
	return model().peak_open_handles;
}

long corvane_sim_live_enumerations(void)
{
	auto lock = lock_model();
	return model().live_enumerations;
}

uint8_t corvane_sim_led_state(void)
{
	auto lock = lock_model();
	const Model &m = model();
	return m.entries.empty() ? 0 : m.entries.front()->stick->chip().led();
}

}  // extern "C"
