// SPDX-License-Identifier: MIT
/*
 * instant_hidapi.c - a benchmark-only stand-in for hidapi: one stick whose
 * sixteen registers are a plain array and whose input report is there at
 * once. It exists only to measure the library (binding and driver) without
 * the simulated receiver's model, lock, transcript and clock; nothing else
 * uses it, and it is not installed.
 *
 * A tune or seek completes at once: STC is set by the write that starts it
 * and cleared by the write that ends it, so once a tune has ended no poll
 * sees it. Every input report carries RDS with block D one higher than the
 * last, so every poll is a new group.
 */
#include <hidapi/hidapi.h>

#include <string.h>

enum {
	POWERCFG = 2,
	CHANNEL = 3,
	STATUSRSSI = 10,
	READCHAN = 11,
	RDSA = 12,
	RDSD = 15,
	REGISTER_COUNT = 16,

	REGISTER_REPORT_LENGTH = 17,
	RDS_REPORT_ID = 18,
	RDS_REPORT_LENGTH = 13,
	LED_REPORT_ID = 19,
	SCRATCH_REPORT_ID = 20,
};

#define POWERCFG_SEEK 0x0100u
#define CHANNEL_TUNE 0x8000u
#define CHANNEL_CHAN 0x03FFu
#define STATUSRSSI_RDSR 0x8000u
#define STATUSRSSI_STC 0x4000u
#define STATUSRSSI_RDSS 0x0800u
#define STATUSRSSI_ST 0x0100u
#define RSSI 45u

struct hid_device_ {
	unsigned short registers[REGISTER_COUNT];
};

static struct hid_device_ stick = {
	.registers = {
		0x1242, /* DEVICEID */
		0x1253, /* CHIPID: Si4703, firmware 19, so the BLER fields count */
		[STATUSRSSI] = STATUSRSSI_RDSR | STATUSRSSI_RDSS | STATUSRSSI_ST | RSSI,
		[RDSA] = 0x2205,
		0x0408,
		0x2048,
		0x4620,
	}};

static wchar_t manufacturer[] = L"Silicon Labs";
static wchar_t product[] = L"FM Radio";
static struct hid_device_info entry = {
	.path = "instant",
	.vendor_id = 0x10C4,
	.product_id = 0x818A,
	.manufacturer_string = manufacturer,
	.product_string = product,
	.interface_number = -1,
};

struct hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
	(void)vendor_id;
	(void)product_id;
	return &entry; /* static: nothing to free */
}

void hid_free_enumeration(struct hid_device_info *devs)
{
	(void)devs;
}

hid_device *hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t *serial_number)
{
	(void)serial_number;
	return vendor_id == entry.vendor_id && product_id == entry.product_id ? &stick : NULL;
}

hid_device *hid_open_path(const char *path)
{
	return path != NULL && strcmp(path, entry.path) == 0 ? &stick : NULL;
}

void hid_close(hid_device *dev)
{
	(void)dev;
}

static void put_be16(unsigned short value, unsigned char *p)
{
	p[0] = (unsigned char)(value >> 8);
	p[1] = (unsigned char)value;
}

int hid_get_feature_report(hid_device *dev, unsigned char *data, size_t length)
{
	if (length == 0)
		return -1;
	const unsigned id = data[0];
	memset(data + 1, 0, length - 1);
	if (id >= 1 && id <= REGISTER_COUNT && length >= REGISTER_REPORT_LENGTH)
		put_be16(dev->registers[id - 1], data + 1);
	else if (id != SCRATCH_REPORT_ID) /* the scratch page: all zero */
		return -1;
	return (int)length;
}

/* Starting a tune or seek completes it; ending it clears STC again. */
static void set_stc(unsigned short *regs, unsigned starting)
{
	if (starting)
		regs[STATUSRSSI] |= STATUSRSSI_STC;
	else
		regs[STATUSRSSI] &= (unsigned short)~STATUSRSSI_STC;
}

int hid_send_feature_report(hid_device *dev, const unsigned char *data, size_t length)
{
	if (length == 0)
		return -1;
	const unsigned id = data[0];
	if (id == LED_REPORT_ID)
		return (int)length;
	if (id < 1 || id > REGISTER_COUNT || length < REGISTER_REPORT_LENGTH)
		return -1;
	const unsigned reg = id - 1;
	const unsigned short value = (unsigned short)(data[1] << 8 | data[2]);
	unsigned short *regs = dev->registers;
	if (reg == CHANNEL) {
		set_stc(regs, value & CHANNEL_TUNE);
		regs[READCHAN] = value & CHANNEL_CHAN;
	} else if (reg == POWERCFG) {
		set_stc(regs, value & POWERCFG_SEEK);
	}
	if (reg >= POWERCFG && reg < STATUSRSSI) /* identification and status are read-only */
		regs[reg] = value;
	return (int)length;
}

int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
	if (length < RDS_REPORT_LENGTH)
		return -1;
	unsigned short *regs = dev->registers;
	regs[RDSD]++;
	data[0] = RDS_REPORT_ID;
	for (int reg = STATUSRSSI; reg <= RDSD; reg++)
		put_be16(regs[reg], data + 1 + 2 * (size_t)(reg - STATUSRSSI));
	return RDS_REPORT_LENGTH;
}

/* The binding's readTuner waits in slices; a report is there at once. */
int hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
	(void)milliseconds;
	return hid_read(dev, data, length);
}
