// SPDX-License-Identifier: MIT
/*
 * corvane.h - driver for USB FM receiver sticks built on the Si4700/01/02/03.
 *
 * The stick's firmware exposes the chip's sixteen 16-bit registers as HID
 * feature reports and sends the status and RDS registers as an HID input
 * report; this driver reaches them through hidapi.
 *
 * Result convention, for every operation below:
 *     0                  success
 *     CORVANE_ERR_XFER   (-22) a register, LED or scratch transfer failed,
 *                        whatever hidapi returned; hidapi's own value is
 *                        printed on standard output
 *     CORVANE_ERR_NOMEM  (-12) allocating the receiver record failed
 *     CORVANE_ERR_NODEV  (-19) misuse: a null record, a record without an HID
 *                        handle, or (where noted) one that corvane_start has
 *                        not powered up
 *     CORVANE_ERR_RANGE  (-34) misuse: a frequency outside the band
 *     CORVANE_ERR_NULL   (-14) misuse: a null output pointer
 *     other negatives    the operation's own codes, listed with it
 * The misuse codes are checked before anything is sent to the receiver.
 *
 * Diagnostics are plain lines printed on standard output with printf; the
 * driver never flushes. Every failed feature-report transfer prints one line
 * naming the hidapi call and its result.
 *
 * Threads: the driver starts no thread and takes no lock. A record, and the
 * process-wide memory of the last RDS group, must be used by one thread at a
 * time (docs/threads.md says what the Java host binding adds to that).
 *
 * Types: fixed-width integers only; no off_t, time_t or long crosses this
 * header, so a program on a 32-bit system builds against it with or without
 * _FILE_OFFSET_BITS=64 and _TIME_BITS=64, whatever the library was built with.
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <stdint.h>

#if defined(_WIN32) && defined(CORVANE_BUILDING)
#define CORVANE_API __declspec(dllexport)
#elif defined(_WIN32)
#define CORVANE_API __declspec(dllimport)
#else
#define CORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* hidapi's device handle; only its address is kept here. */
struct hid_device_;

enum {
	CORVANE_ERR_NOMEM = -12, /* -ENOMEM */
	CORVANE_ERR_NULL = -14,  /* -EFAULT */
	CORVANE_ERR_NODEV = -19, /* -ENODEV */
	CORVANE_ERR_XFER = -22,  /* -EINVAL */
	CORVANE_ERR_RANGE = -34  /* -ERANGE */
};

/* Results of corvane_read_rds that are not failures: the reading is complete. */
enum {
	CORVANE_RDS_NOT_READY = -3, /* the report carried no new RDS group */
	CORVANE_RDS_REPEAT = -5     /* the same four blocks as the last group */
};

/*
 * One open receiver. Allocated zero-filled by corvane_open; the caller keeps
 * it for as long as it uses the receiver. The fields are the driver's: read
 * them if useful, change none.
 */
typedef struct corvane_device {     // NOLINT(modernize-use-using): a C header
	struct hid_device_ *handle; /* open HID device */
	uint16_t registers[16];     /* register shadow, DEVICEID (0) to RDSD (15) */
	uint8_t software_version;   /* byte 1 of the last scratch report */
	uint8_t hardware_version;   /* byte 2 of the last scratch report */
	int32_t spacing;            /* kHz between channels; 0 until powered up */
	int32_t band_bottom;        /* kHz of channel 0; 0 until powered up */
	int32_t band_top;           /* kHz, upper end of the band; 0 until powered up */
	int32_t firmware;           /* CHIPID bits 5..0, read at power-up */
} corvane_device;

/* One decoded status and RDS report. The caller owns it. */
typedef struct corvane_reading {  // NOLINT(modernize-use-using): a C header
	uint16_t block[4];        /* RDS blocks A to D as received */
	int16_t err[4];           /* error level of each block: 0 (none) to 3 */
	uint8_t rds_synchronized; /* 1 when the chip is synchronised to RDS */
	uint8_t stereo;           /* 1 when receiving in stereo */
	uint8_t rssi;             /* received signal strength, 0 to 255 */
	int32_t frequency;        /* kHz of the channel the chip is on */
} corvane_reading;

/*
 * Lists the attached HID devices and opens the supported receiver at position
 * `index` (from 0) among the supported ones. Each supported entry up to the
 * selected one is printed as
 *     "[i] VVVV:PPPP <name> V='<manufacturer>' P='<product>' SN='<serial>'".
 * On success stores a new zero-filled record (handle set) in *devp and
 * returns 0; the device is not touched yet. Otherwise *devp is unchanged and
 * nothing stays allocated:
 *     CORVANE_OPEN_FAILED  (-1) no supported receiver at `index` (prints
 *                       "No Corvane device found!"), or it would not open
 *                       (prints "Opening device VVVV:PPPP failed. ...")
 *     CORVANE_ERR_NOMEM no memory for the record (prints nothing)
 *     CORVANE_ERR_NULL  devp is null
 * The selected entry is opened by its path, so that with several receivers
 * of the same identifiers `index` picks which one.
 */
CORVANE_API int32_t corvane_open(corvane_device **devp, int32_t index);

/* corvane_open's own result. */
enum {
	CORVANE_OPEN_FAILED = -1 /* no supported receiver there, or it would not open */
};

/* Channel spacing codes of corvane_start (the chip's SPACE field). */
enum { CORVANE_SPACE_200KHZ = 0, CORVANE_SPACE_100KHZ = 1, CORVANE_SPACE_50KHZ = 2 };

/* Band codes of corvane_start (the chip's BAND field). */
enum {
	CORVANE_BAND_87500_TO_108000_KHZ = 0,
	CORVANE_BAND_76000_TO_108000_KHZ = 1,
	CORVANE_BAND_76000_TO_90000_KHZ = 2
};

/* De-emphasis flags of corvane_start (the chip's DE bit). */
enum { CORVANE_DE_EMPHASIS_75US = 0, CORVANE_DE_EMPHASIS_50US = 1 };

/*
 * Reads all registers and powers the chip up:
 *     space        CORVANE_SPACE_200KHZ, _100KHZ or _50KHZ (others: SPACE
 *                  gets the code's low two bits, spacing 100 kHz)
 *     band         CORVANE_BAND_87500_TO_108000_KHZ, _76000_TO_108000_KHZ or
 *                  _76000_TO_90000_KHZ (others: BAND gets the low two bits,
 *                  87.5-108 MHz)
 *     de_emphasis  non-zero (CORVANE_DE_EMPHASIS_50US): 50 us,
 *                  zero (CORVANE_DE_EMPHASIS_75US): 75 us
 * Volume 15, RDS on in verbose mode, seek thresholds fixed. Prints the scratch
 * versions line and five identification lines (part number, manufacturer,
 * revision, device type, firmware). Returns 0, or the step that failed:
 *     CORVANE_START_READ_FAILED        (-1) reading the registers (the read
 *                                      of register 15)
 *     CORVANE_START_POWERCFG_FAILED    (-2) writing POWERCFG
 *     CORVANE_START_SYSCONFIG1_FAILED  (-3) writing SYSCONFIG1
 *     CORVANE_START_SYSCONFIG2_FAILED  (-4) writing SYSCONFIG2
 *     CORVANE_START_SYSCONFIG3_FAILED  (-5) writing SYSCONFIG3
 *     CORVANE_ERR_NODEV  null record or no handle
 * A failed start leaves the spacing and band as they were. It may be called
 * again on the same record.
 */
CORVANE_API int32_t corvane_start(corvane_device *dev, uint8_t space, uint8_t band, uint8_t de_emphasis);

/* corvane_start's own results: the step at which the power-up stopped. */
enum {
	CORVANE_START_READ_FAILED = -1,
	CORVANE_START_POWERCFG_FAILED = -2,
	CORVANE_START_SYSCONFIG1_FAILED = -3,
	CORVANE_START_SYSCONFIG2_FAILED = -4,
	CORVANE_START_SYSCONFIG3_FAILED = -5
};

/*
 * Tunes to `freq` kHz and waits (reading the status register without pause)
 * until the chip reports the tune complete, a status read fails, or the wait
 * reaches its limit (prints "tune does not complete"); then ends the tune.
 * Returns 0 or CORVANE_ERR_XFER (writing CHANNEL failed), or
 *     CORVANE_ERR_RANGE  freq outside band_bottom..band_top; nothing is sent
 *     CORVANE_ERR_NODEV  null record, no handle, or not powered up
 */
CORVANE_API int32_t corvane_set_freq(corvane_device *dev, int32_t freq);

/*
 * Reads READCHAN and stores the frequency (kHz) of the channel the chip is
 * on in *freq. Returns 0 or CORVANE_ERR_XFER; after a failed read *freq still
 * gets the frequency of the READCHAN value last read by any path. Misuse:
 * CORVANE_ERR_NODEV (null record, no handle, not powered up),
 * CORVANE_ERR_NULL (freq null); *freq is then not written.
 */
CORVANE_API int32_t corvane_get_freq(corvane_device *dev, int32_t *freq);

/*
 * Starts a seek and returns at once. wrap == 1: wrap around at the band
 * edges and go on; otherwise stop at the edge. up == 1: seek up; otherwise
 * down. corvane_read_rds ends the seek when a report shows it finished.
 * Returns 0 or CORVANE_ERR_XFER; CORVANE_ERR_NODEV on misuse (null record,
 * no handle, not powered up).
 */
CORVANE_API int32_t corvane_start_seek(corvane_device *dev, int32_t wrap, int32_t up);

/*
 * Waits, with no time limit, for the receiver's next status and RDS input
 * report and decodes it into *reading. A report showing a finished tune or
 * seek ends it (POWERCFG and CHANNEL are written). Returns
 *     0                      a new RDS group: a block differs from the last
 *                            group taken in (remembered process-wide)
 *     CORVANE_RDS_REPEAT     (-5) the same four blocks as that group
 *     CORVANE_RDS_NOT_READY  (-3) the report carried no new group
 *     CORVANE_ERR_XFER       (-22) the HID read failed
 *     -(n + 90)              the HID read returned n bytes instead of 13
 *                            (INT32_MIN for a count too large for that)
 *     CORVANE_ERR_NODEV, CORVANE_ERR_NULL  misuse (null record, no handle,
 *                            not powered up; null reading)
 * For 0, -5 and -3 every field of *reading is written; for the others none.
 */
CORVANE_API int32_t corvane_read_rds(corvane_device *dev, corvane_reading *reading);

/*
 * Sends the LED report with `state` unchanged (its meaning is the stick's).
 * Returns 0, CORVANE_ERR_XFER, or CORVANE_ERR_NODEV (null record, no handle).
 */
CORVANE_API int32_t corvane_set_led_state(corvane_device *dev, uint8_t state);

/*
 * Reads the scratch report into software_version and hardware_version and
 * prints "Versions: sw=<sw>, hw=<hw>". Returns 0, or CORVANE_ERR_XFER (prints
 * "corvane_get_scratch: corvane_get_report returned <hidapi result>" and keeps
 * both fields), or CORVANE_ERR_NODEV (null record, no handle).
 */
CORVANE_API int32_t corvane_get_scratch_page_versions(corvane_device *dev);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_H */
