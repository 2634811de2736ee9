// SPDX-License-Identifier: MIT
/*
 * corvane.cpp - the receiver driver: register shadow and HID transport,
 * discovery and power-up, tuning and seeking, and the RDS poll.
 *
 * One file on purpose: everything but the operations of corvane.h stays
 * file-local.
 */
#include "chip_tables.h"
#include "corvane.h"
#include "corvane_internal.h"
#include "device_text.h"
#include "registers.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

using namespace corvane;

static_assert(CORVANE_RDS_REPORT_LENGTH == RDS_REPORT_LENGTH, "one length for the input report");

static_assert(CORVANE_ERR_NOMEM == -ENOMEM && CORVANE_ERR_NULL == -EFAULT && CORVANE_ERR_NODEV == -ENODEV &&
		      CORVANE_ERR_XFER == -EINVAL && CORVANE_ERR_RANGE == -ERANGE,
	      "result codes are negated errno values");

namespace {

/* ---- Supported receivers ---------------------------------------------- */

struct known_device {
	uint16_t vendor_id;
	uint16_t product_id;
	const char *name;
};

const known_device known_devices[] = {
#define CORVANE_RECEIVER(vendor, product, name, rule_comment) {vendor, product, name},
#include "receivers.def"
#undef CORVANE_RECEIVER
};

const known_device *find_known_device(uint16_t vendor, uint16_t product)
{
	for (const known_device &row : known_devices)
		if (row.vendor_id == vendor && row.product_id == product)
			return &row;
	return nullptr;
}

/* ---- The printed lines --------------------------------------------------- */

// Flushed at once: a host that pipes standard output would otherwise get the
// lines late, behind its own output, or lose them when it dies.
__attribute__((format(printf, 1, 2))) void print_line(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	vprintf(format, args);
	va_end(args);
	fflush(stdout);
}

/* ---- Transport ---------------------------------------------------------- */

int32_t corvane_get_report(corvane_device *dev, uint8_t *buf, int32_t len)
{
	int32_t ret = hid_get_feature_report(dev->handle, buf, static_cast<size_t>(len));
	if (ret < 0)
		print_line("corvane_get_report: hid_get_feature_report returned %d\n", ret);
	return ret;
}

int32_t corvane_set_report(corvane_device *dev, uint8_t *buf, int32_t len)
{
	int32_t ret = hid_send_feature_report(dev->handle, buf, static_cast<size_t>(len));
	if (ret < 0)
		print_line("corvane_set_report: hid_send_feature_report returned %d\n", ret);
	return ret;
}

int32_t corvane_get_register(corvane_device *dev, int32_t reg)
{
	uint8_t buf[REGISTER_REPORT_LENGTH] = {};
	buf[0] = static_cast<uint8_t>(reg + 1);
	if (corvane_get_report(dev, buf, sizeof buf) < 0)
		return CORVANE_ERR_XFER;
	dev->registers[reg] = get_unaligned_be16(&buf[1]);
	return 0;
}

int32_t corvane_set_register(corvane_device *dev, int32_t reg)
{
	uint8_t buf[REGISTER_REPORT_LENGTH] = {};
	buf[0] = static_cast<uint8_t>(reg + 1);
	put_unaligned_be16(dev->registers[reg], &buf[1]);
	return corvane_set_report(dev, buf, sizeof buf) < 0 ? CORVANE_ERR_XFER : 0;
}

// The result is that of the last read (register 15); earlier failures only
// print their line.
int32_t corvane_get_all_registers(corvane_device *dev)
{
	int32_t ret = 0;
	for (int32_t reg = DEVICEID; reg < REGISTER_COUNT; reg++)
		ret = corvane_get_register(dev, reg);
	return ret;
}

/* ---- Misuse checks ------------------------------------------------------ */

bool usable(const corvane_device *dev)
{
	return dev != nullptr && dev->handle != nullptr;
}

// The frequency conversions divide by the spacing that power-up sets.
bool powered_up(const corvane_device *dev)
{
	return usable(dev) && dev->spacing > 0;
}

/* ---- Frequencies -------------------------------------------------------- */

int32_t channel_to_frequency(const corvane_device *dev, uint16_t channel)
{
	return dev->band_bottom + dev->spacing * static_cast<int32_t>(channel);
}

uint16_t frequency_to_channel(const corvane_device *dev, int32_t freq)
{
	return static_cast<uint16_t>((freq - dev->band_bottom) / dev->spacing);
}

// A tune takes up to about 60 ms and one status read over USB at least about
// a millisecond, so this many reads is well beyond any tune that will finish.
constexpr int kTuneStatusReadLimit = 1000;

/* ---- RDS ---------------------------------------------------------------- */

// The blocks of the last group taken in as new. Process-wide: the system
// holds one receiver at a time.
uint16_t old_rds[4];

// -(n + 90) for a read of n bytes that is not a whole report. hid_read may
// return a count up to INT_MAX: where -(n + 90) has no 32-bit value, the
// result is INT32_MIN rather than a signed overflow.
int32_t wrong_count_result(int count)
{
	constexpr int64_t kWrongCountBase = 90;
	const int64_t result = -(static_cast<int64_t>(count) + kWrongCountBase);
	return result < INT32_MIN ? INT32_MIN : static_cast<int32_t>(result);
}

const char *device_type_name(uint16_t type)
{
	const DeviceType *t = device_type_for_code(type);
	return t != nullptr ? t->name : "Unknown";
}

void print_identification(const corvane_device *dev)
{
	const uint16_t deviceid = dev->registers[DEVICEID];
	const uint16_t chipid = dev->registers[CHIPID];
	const unsigned part = (deviceid & DEVICEID_PN) >> DEVICEID_PN_SHIFT;
	const unsigned maker = deviceid & DEVICEID_MFGID;
	const unsigned revision = (chipid & CHIPID_REV) >> CHIPID_REV_SHIFT;
	const unsigned type = (chipid & CHIPID_DEV) >> CHIPID_DEV_SHIFT;

	print_line("Part number:     0x%01X (%s)\n", part, part == PN_SI470X ? "Si4700/01/02/03" : "Unknown");
	print_line("Manufacturer ID: 0x%03X (%s)\n", maker,
		   maker == MFGID_SILICON_LABS ? "Silicon Labs" : "Unknown");
	print_line("Chip revision:   %c\n", static_cast<char>(0x40 + revision));
	print_line("Device type:     0x%01X (%s)\n", type, device_type_name(static_cast<uint16_t>(type)));
	print_line("Corvane firmware: %d\n", static_cast<int>(chipid & CHIPID_FIRMWARE));
}

}  // namespace

/* ---- Public operations -------------------------------------------------- */

extern "C" {

int32_t corvane_open(corvane_device **devp, int32_t index)
{
	if (devp == nullptr)
		return CORVANE_ERR_NULL;

	auto *dev = static_cast<corvane_device *>(calloc(1, sizeof(corvane_device)));
	if (dev == nullptr)
		return CORVANE_ERR_NOMEM;

	hid_device_info *list = hid_enumerate(0, 0);
	const hid_device_info *selected = nullptr;
	int32_t counter = 0;
	for (const hid_device_info *entry = list; entry != nullptr; entry = entry->next) {
		const known_device *row = find_known_device(entry->vendor_id, entry->product_id);
		if (row == nullptr)
			continue;
		// The strings are the device's: escaped, they cannot rewrite the
		// host's terminal or fake a line of its log.
		print_line("[%i] %04X:%04X %s V='%s' P='%s' SN='%s'\n", counter, entry->vendor_id,
			   entry->product_id, row->name, device_text(entry->manufacturer_string).c_str(),
			   device_text(entry->product_string).c_str(),
			   device_text(entry->serial_number).c_str());
		if (counter == index) {
			selected = entry;
			break;
		}
		counter++;
	}

	if (selected == nullptr) {
		print_line("No Corvane device found!\n");
		hid_free_enumeration(list);
		free(dev);
		return CORVANE_OPEN_FAILED;
	}

	// By its path: opening by identifiers would take the first device with
	// that pair, not the selected one when several receivers share them.
	dev->handle = selected->path != nullptr ? hid_open_path(selected->path) : nullptr;
	if (dev->handle == nullptr) {
		print_line("Opening device %04X:%04X failed. Make sure you have the necessary permissions.\n",
			   selected->vendor_id, selected->product_id);
		hid_free_enumeration(list);
		free(dev);
		return CORVANE_OPEN_FAILED;
	}

	hid_free_enumeration(list);
	*devp = dev;
	return 0;
}

int32_t corvane_start(corvane_device *dev, uint8_t space, uint8_t band, uint8_t de_emphasis)
{
	if (!usable(dev))
		return CORVANE_ERR_NODEV;

	if (corvane_get_all_registers(dev) < 0)
		return CORVANE_START_READ_FAILED;
	dev->firmware = dev->registers[CHIPID] & CHIPID_FIRMWARE;

	uint16_t *regs = dev->registers;

	// Unmuted, verbose RDS mode, powered up; seeks wrap at the band limit.
	regs[POWERCFG] = POWERCFG_DMUTE | POWERCFG_RDSM | POWERCFG_ENABLE;
	if (corvane_set_register(dev, POWERCFG) < 0)
		return CORVANE_START_POWERCFG_FAILED;

	regs[SYSCONFIG1] = SYSCONFIG1_RDS | (de_emphasis ? SYSCONFIG1_DE : 0);
	if (corvane_set_register(dev, SYSCONFIG1) < 0)
		return CORVANE_START_SYSCONFIG1_FAILED;

	constexpr uint16_t kSeekRssiThreshold = 0x10;
	constexpr uint16_t kVolumeLoudest = 15;
	regs[SYSCONFIG2] = static_cast<uint16_t>((kSeekRssiThreshold << SYSCONFIG2_SEEKTH_SHIFT) |
						 ((band << SYSCONFIG2_BAND_SHIFT) & SYSCONFIG2_BAND) |
						 ((space << SYSCONFIG2_SPACE_SHIFT) & SYSCONFIG2_SPACE) |
						 (kVolumeLoudest & SYSCONFIG2_VOLUME));
	if (corvane_set_register(dev, SYSCONFIG2) < 0)
		return CORVANE_START_SYSCONFIG2_FAILED;

	constexpr uint16_t kSeekSnrThreshold = 6;
	constexpr uint16_t kSeekImpulseThreshold = 10;
	regs[SYSCONFIG3] =
		static_cast<uint16_t>((kSeekSnrThreshold << SYSCONFIG3_SKSNR_SHIFT) | kSeekImpulseThreshold);
	if (corvane_set_register(dev, SYSCONFIG3) < 0)
		return CORVANE_START_SYSCONFIG3_FAILED;

	dev->spacing = spacing_for_code(space);
	const Band &edges = band_for_code(band);
	dev->band_bottom = edges.bottom_kHz;
	dev->band_top = edges.top_kHz;

	corvane_get_scratch_page_versions(dev);
	print_identification(dev);
	return 0;
}

int32_t corvane_set_freq(corvane_device *dev, int32_t freq)
{
	if (!powered_up(dev))
		return CORVANE_ERR_NODEV;
	// An out-of-band channel would not fit CHAN and would spill into the
	// bits above it.
	if (freq < dev->band_bottom || freq > dev->band_top)
		return CORVANE_ERR_RANGE;

	uint16_t *regs = dev->registers;
	const uint16_t channel = frequency_to_channel(dev, freq);
	regs[CHANNEL] = static_cast<uint16_t>((regs[CHANNEL] & CHANNEL_KEPT) | channel | CHANNEL_TUNE);
	int32_t ret = corvane_set_register(dev, CHANNEL);
	if (ret < 0)
		return ret;

	for (int reads = 1;; reads++) {
		if (corvane_get_register(dev, STATUSRSSI) < 0)
			break;  // the transport has printed why
		if (regs[STATUSRSSI] & STATUSRSSI_STC)
			break;
		if (reads >= kTuneStatusReadLimit) {
			print_line("tune does not complete\n");
			break;
		}
	}

	regs[CHANNEL] &= static_cast<uint16_t>(~CHANNEL_TUNE);
	return corvane_set_register(dev, CHANNEL);
}

int32_t corvane_get_freq(corvane_device *dev, int32_t *freq)
{
	if (!powered_up(dev))
		return CORVANE_ERR_NODEV;
	if (freq == nullptr)
		return CORVANE_ERR_NULL;

	int32_t ret = corvane_get_register(dev, READCHAN);
	*freq = channel_to_frequency(dev, dev->registers[READCHAN] & READCHAN_READCHAN);
	return ret;
}

int32_t corvane_start_seek(corvane_device *dev, int32_t wrap, int32_t up)
{
	if (!powered_up(dev))
		return CORVANE_ERR_NODEV;

	uint16_t &powercfg = dev->registers[POWERCFG];
	powercfg |= POWERCFG_SEEK;
	if (wrap == 1)
		powercfg &= static_cast<uint16_t>(~POWERCFG_SKMODE);
	else
		powercfg |= POWERCFG_SKMODE;
	if (up == 1)
		powercfg |= POWERCFG_SEEKUP;
	else
		powercfg &= static_cast<uint16_t>(~POWERCFG_SEEKUP);
	return corvane_set_register(dev, POWERCFG);
}

int32_t corvane_read_rds(corvane_device *dev, corvane_reading *reading)
{
	if (!powered_up(dev))
		return CORVANE_ERR_NODEV;
	if (reading == nullptr)
		return CORVANE_ERR_NULL;

	uint8_t report[CORVANE_RDS_REPORT_LENGTH];
	const int32_t ret = corvane_wait_rds_report(dev, report, -1);
	if (ret < 0)
		return ret;
	return corvane_take_rds_report(dev, report, reading);
}

int32_t corvane_set_led_state(corvane_device *dev, uint8_t state)
{
	if (!usable(dev))
		return CORVANE_ERR_NODEV;

	uint8_t buf[LED_REPORT_LENGTH] = {};
	buf[0] = LED_REPORT_ID;
	buf[1] = LED_COMMAND;
	buf[2] = state;
	return corvane_set_report(dev, buf, sizeof buf) < 0 ? CORVANE_ERR_XFER : 0;
}

int32_t corvane_get_scratch_page_versions(corvane_device *dev)
{
	if (!usable(dev))
		return CORVANE_ERR_NODEV;

	// Zeroed so that a short answer gives versions of 0, not stack bytes.
	uint8_t buf[SCRATCH_REPORT_LENGTH] = {};
	buf[0] = SCRATCH_REPORT_ID;
	int32_t ret = corvane_get_report(dev, buf, sizeof buf);
	if (ret < 0) {
		print_line("corvane_get_scratch: corvane_get_report returned %d\n", ret);
		return CORVANE_ERR_XFER;
	}
	dev->software_version = buf[1];
	dev->hardware_version = buf[2];
	print_line("Versions: sw=%d, hw=%d\n", dev->software_version, dev->hardware_version);
	return 0;
}

/* ---- For the library's own use ------------------------------------------ */

int32_t corvane_wait_rds_report(corvane_device *dev, uint8_t report[CORVANE_RDS_REPORT_LENGTH],
				int32_t milliseconds)
{
	if (!powered_up(dev))
		return CORVANE_ERR_NODEV;

	report[0] = RDS_REPORT_ID;
	const bool timed = milliseconds >= 0;
	const auto start = std::chrono::steady_clock::now();
	const int ret = timed ? hid_read_timeout(dev->handle, report, CORVANE_RDS_REPORT_LENGTH, milliseconds)
			      : hid_read(dev->handle, report, CORVANE_RDS_REPORT_LENGTH);
	if (ret < 0)
		return CORVANE_ERR_XFER;
	// hidapi gives 0 bytes both for a wait that ran out and for an empty
	// report; only the first took the whole wait. An empty report is a
	// wrong count, as in a blocking read, or a stick that sends nothing else
	// would keep the caller waiting for ever.
	if (ret == 0 && timed &&
	    std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds))
		return CORVANE_WAIT_TIMED_OUT;
	if (ret != RDS_REPORT_LENGTH)
		return wrong_count_result(ret);
	return 0;
}

int32_t corvane_take_rds_report(corvane_device *dev, const uint8_t report[CORVANE_RDS_REPORT_LENGTH],
				corvane_reading *reading)
{
	uint16_t *regs = dev->registers;
	for (int32_t i = 0; i < RDSD - STATUSRSSI + 1; i++)
		regs[STATUSRSSI + i] = get_unaligned_be16(&report[1 + 2 * i]);
	const uint16_t status = regs[STATUSRSSI];
	const uint16_t readchan = regs[READCHAN];

	for (int i = 0; i < 4; i++)
		reading->block[i] = regs[RDSA + i];

	if (dev->firmware < FIRMWARE_WITH_BLER) {
		const int16_t level = (status & STATUSRSSI_ERRORS_OLD) ? 3 : 0;
		for (int16_t &err : reading->err)
			err = level;
	} else {
		reading->err[0] = static_cast<int16_t>((status >> STATUSRSSI_BLERA_SHIFT) & BLER_LEVEL);
		reading->err[1] = static_cast<int16_t>(readchan >> READCHAN_BLERB_SHIFT);
		reading->err[2] = static_cast<int16_t>((readchan >> READCHAN_BLERC_SHIFT) & BLER_LEVEL);
		reading->err[3] = static_cast<int16_t>((readchan >> READCHAN_BLERD_SHIFT) & BLER_LEVEL);
	}

	reading->rds_synchronized = (status & STATUSRSSI_RDSS) ? 1 : 0;
	reading->stereo = (status & STATUSRSSI_ST) ? 1 : 0;
	reading->rssi = static_cast<uint8_t>(status & STATUSRSSI_RSSI);
	reading->frequency = channel_to_frequency(dev, readchan & READCHAN_READCHAN);

	// A finished tune or seek: end it. A failed write has printed its line;
	// the shadow keeps the cleared bit for the next write.
	if (status & (STATUSRSSI_STC | STATUSRSSI_SFBL)) {
		regs[POWERCFG] &= static_cast<uint16_t>(~POWERCFG_SEEK);
		corvane_set_register(dev, POWERCFG);
		regs[CHANNEL] &= static_cast<uint16_t>(~CHANNEL_TUNE);
		corvane_set_register(dev, CHANNEL);
	}

	if (!(status & STATUSRSSI_RDSR))
		return CORVANE_RDS_NOT_READY;

	bool cleared = false;
	for (int i = 0; i < 4; i++) {
		if (reading->block[i] != old_rds[i]) {
			cleared = true;
			old_rds[i] = reading->block[i];
		}
	}
	return cleared ? 0 : CORVANE_RDS_REPEAT;
}

void corvane_close(corvane_device *dev)
{
	if (dev == nullptr)
		return;
	if (dev->handle != nullptr)
		hid_close(dev->handle);
	free(dev);
}

}  // extern "C"
