// SPDX-License-Identifier: MIT
/*
 * corvane_sim.h - control interface of the simulated receiver.
 *
 * libcorvane_sim.so provides hidapi's C functions (hid_enumerate, hid_open,
 * hid_get_feature_report, hid_send_feature_report, hid_read, hid_close, ...)
 * with the signatures of <hidapi/hidapi.h>, backed by a model of the FM
 * receiver stick instead of a USB bus. A program either links it in place of
 * hidapi, or runs unchanged with it preloaded:
 *
 *     CORVANE_SIM_CONFIG=stations.conf LD_PRELOAD=libcorvane_sim.so ./program
 *
 * The model is configured from the file named by CORVANE_SIM_CONFIG (read on
 * the first hidapi call; a regular file or a pipe; a bad file prints its error
 * on standard error and the process exits with status 2), or through the
 * functions below.
 * CORVANE_SIM_PACE=fast|realtime chooses the default pace (realtime when
 * unset); a "pace" line still overrides it.
 *
 * Configuration text, one setting a line; '#' starts a comment; values with
 * spaces are double-quoted; a key given twice on one line is an error.
 * Frequencies are kHz ("94000") or MHz ("94.0", "94": a decimal point, or a
 * whole number below 1000; at most three decimals), from 76 to 108 MHz.
 * Numbers are plain decimal digits ('-' only where a value may be negative);
 * hex values are one to four hex digits, optionally after one "0x".
 *
 * Several sticks: each device line attaches one more, numbered from 0 in
 * the order of the lines. A chip, station or group line is about stick 0
 * unless it says stick=N (0 to 15); N must name an attached device once the
 * whole text is read. Each stick has its own chip and its own stations; the
 * other settings are shared.
 *
 *   device vid=10C4 pid=818A [manufacturer=TEXT] [product=TEXT] [serial=TEXT]
 *          [path=TEXT]         one attached HID entry (hex identifiers); an
 *                              omitted string is absent (null). Without any
 *                              device line one stick is attached:
 *                              10C4:818A, "Silicon Labs", "FM Radio", no serial;
 *                              the first device line replaces that stick
 *                              (path default: "corvane-sim:N", N from 0)
 *   devices none               no HID device attached at all
 *   chip deviceid=0x1242 chipid=0x1253 [stick=N]
 *                              identification registers of stick N's chip,
 *                              hex (defaults shown: Si4703, firmware 19);
 *                              chipid=0x1053 is an Si4702, which like the
 *                              Si4700 has no RDS decoder and sends no groups
 *   versions sw=15 hw=2        scratch report version bytes
 *   tune reads=2               a tune completes (STC set, READCHAN = CHAN)
 *                              after this many STATUSRSSI reads or input
 *                              reports: the N-th of them shows STC (0: done
 *                              at the CHANNEL write); "reads=never" never
 *                              completes
 *   seek reports=1             input reports a seek takes before it ends (the
 *                              N-th shows STC; 0: done at the POWERCFG write)
 *   pace realtime|fast         realtime: one input report every 1/11.4 s (the
 *                              RDS group rate); fast: at once (default realtime)
 *   exclusive 0|1              1: hid_open refuses a device already open
 *   refuse-open 0|1            1: hid_open always fails
 *   station freq=94000 [file=PATH] [rssi=45] [stereo=1] [errors=0] [repeat=1]
 *          [end=loop|idle|silent] [stick=N]
 *                              a station of stick N: its groups come from a
 *                              capture file (PATH relative to the config
 *                              file; a regular file or a pipe, read once
 *                              however many stations name it, at most 16 MiB,
 *                              64 MiB for all of a text's captures together,
 *                              with at least one group), one
 *                              group a line as four 4-digit hex blocks, "----"
 *                              for a block not received (sent as 0x0000 with
 *                              error level 3), '#' lines and blank lines
 *                              skipped; errors: the error level of received
 *                              blocks; repeat: reports per group; end: what
 *                              follows the last group (loop: start over;
 *                              idle: reports without RDS; silent: no report,
 *                              hid_read blocks); a station line for a
 *                              frequency already set up changes only the
 *                              keys it gives (file= replaces its groups)
 *   group freq=94000 C204 1120 80E1 DDC0 [stick=N]
 *                              append one group to a station of stick N
 *                              (created with defaults if needed)
 *   fail op=get|set|read|open nth=N value=-1
 *                              the N-th (from 1, counted from when the line is
 *                              applied: the first hidapi call, or the
 *                              configure call) transfer of that kind returns
 *                              value (hid_open returns null for "open")
 *   short-read nth=N length=L  the N-th hid_read returns L bytes (0 to 12)
 *
 * A text with an error changes nothing.
 *
 * The chip: a feature get or set of report n + 1 is register n (bytes 1-2,
 * high byte first; a get returns 3, the length of the stick's report, and
 * leaves the rest of the buffer alone; a set takes 17); writes to DEVICEID, CHIPID and registers 10 to
 * 15 are ignored. Report 19 with byte 1 = 0x35 sets the LED to byte 2;
 * report 20 (64 bytes) carries the versions in bytes 1 and 2. Nothing tunes
 * before POWERCFG is written with ENABLE (ENABLE with DISABLE powers down).
 * SYSCONFIG2 BAND and SPACE map station frequencies to channels; a frequency
 * between two channels belongs to the lower one. A CHANNEL write with TUNE
 * set starts a tune, one with TUNE clear ends it and clears STC (an
 * unfinished tune leaves the chip on its old channel). A POWERCFG write that
 * sets SEEK starts a seek from READCHAN to the next channel with a station,
 * up when SEEKUP is set, wrapping at the band edge unless SKMODE is set;
 * a seek that meets the edge (SKMODE) or finds no other station ends with STC
 * and SF/BL, READCHAN at the edge or where it started. Writing SEEK clear
 * ends it and clears STC and SF/BL. Each completed tune or seek starts the
 * station's groups from the first. RDS groups flow only with SYSCONFIG1 RDS
 * set, while no tune or seek is running.
 *
 * Input report 18 (13 bytes: 18, then registers 10 to 15) comes from
 * hid_read and hid_read_timeout at the pace (realtime: one every 87.6 ms
 * after the previous one, the first at once). hid_read_timeout and
 * non-blocking reads return 0 when no report would come in time.
 * hid_get_input_report hands the next report over at once.
 *
 * On a channel without a station the chip reports RSSI 8, mono, no RDS sync
 * and no RDS group.
 */
#ifndef CORVANE_SIM_H
#define CORVANE_SIM_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32) && defined(CORVANE_SIM_BUILDING)
#define CORVANE_SIM_API __declspec(dllexport)
#elif defined(_WIN32)
#define CORVANE_SIM_API __declspec(dllimport)
#else
#define CORVANE_SIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the defaults: one stick, no stations, no faults, empty transcript. */
CORVANE_SIM_API void corvane_sim_reset(void);

/*
 * Applies configuration text (format above) on top of the current state.
 * `origin` names the text in messages and anchors relative file paths (a
 * file path, or null for the working directory). Returns 0, or -1 with a
 * message "ORIGIN:LINE: what is wrong" in err (if err is not null).
 */
CORVANE_SIM_API int corvane_sim_configure(const char *text, const char *origin, char *err, size_t errlen);
/* The same for a file; a missing file is an error naming it. */
CORVANE_SIM_API int corvane_sim_configure_file(const char *path, char *err, size_t errlen);

/* The transfer kinds that faults and the transcript count. */
enum corvane_sim_kind {
	CORVANE_SIM_GET = 0,  /* hid_get_feature_report */
	CORVANE_SIM_SET = 1,  /* hid_send_feature_report */
	CORVANE_SIM_READ = 2, /* hid_read, hid_read_timeout, hid_get_input_report */
	CORVANE_SIM_OPEN = 3, /* hid_open and hid_open_path: sent holds the vendor
				 and product identifiers (high byte first) or
				 the path; result 0 or -1 */
	CORVANE_SIM_CLOSE = 4 /* hid_close */
};

/* The nth (from 1) transfer of `kind` from now on returns `value`. */
CORVANE_SIM_API void corvane_sim_fail_nth(enum corvane_sim_kind kind, int nth, int value);
/* Every transfer of `kind` from now on returns `value`; 0 stops it. */
CORVANE_SIM_API void corvane_sim_fail_all(enum corvane_sim_kind kind, int value);
/* The nth (from 1) hid_read from now on returns `length` bytes (0 to 12). */
CORVANE_SIM_API void corvane_sim_short_read(int nth, int length);

/* Every transfer, oldest first; the last CORVANE_SIM_TRANSCRIPT_MAX are kept. */
#define CORVANE_SIM_TRANSCRIPT_MAX 4096
#define CORVANE_SIM_REPORT_MAX 64
struct corvane_sim_transfer {
	enum corvane_sim_kind kind;
	int result;                                  /* what the hidapi call returned */
	size_t length;                               /* length the caller passed */
	unsigned char sent[CORVANE_SIM_REPORT_MAX];  /* buffer as passed in */
	unsigned char reply[CORVANE_SIM_REPORT_MAX]; /* buffer as handed back (get, read) */
};
CORVANE_SIM_API size_t corvane_sim_transcript_size(void);
/* 0 to transcript_size() - 1; returns 0, or -1 for an index out of range. */
CORVANE_SIM_API int corvane_sim_transcript_get(size_t index, struct corvane_sim_transfer *out);
CORVANE_SIM_API void corvane_sim_transcript_clear(void);

/*
 * The chip of the first attached device, stick 0 (the one a test normally
 * opens).
 * get_register shows a register as a feature get would, without advancing a
 * tune. set_register plants a value: registers 0 to 9 take it at once, with
 * no effect on tuning; for registers 10 to 15 the next input report carries
 * it (and feature gets show it until then) in place of the chip's own.
 */
CORVANE_SIM_API uint16_t corvane_sim_get_register(int reg);
CORVANE_SIM_API void corvane_sim_set_register(int reg, uint16_t value);
CORVANE_SIM_API uint8_t corvane_sim_led_state(void);

/*
 * Resources a caller holds, to find leaks: handles open now (hid_open minus
 * hid_close), the most open at once since the last reset, and device lists
 * from hid_enumerate not yet given to hid_free_enumeration. A reset keeps
 * the first and last, since handles and lists outlive it.
 */
CORVANE_SIM_API int corvane_sim_open_handles(void);
CORVANE_SIM_API int corvane_sim_peak_open_handles(void);
CORVANE_SIM_API long corvane_sim_live_enumerations(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_SIM_H */
