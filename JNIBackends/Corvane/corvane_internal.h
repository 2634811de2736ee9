// SPDX-License-Identifier: MIT
/*
 * corvane_internal.h - driver functions for the library's own use, not
 * exported from libcorvane.so.
 */
#ifndef CORVANE_INTERNAL_H
#define CORVANE_INTERNAL_H

#include "corvane.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Closes the record's HID handle and frees a record that corvane_open
 * returned. A null record is ignored. The host binding uses it once a record
 * that a new open replaced is no longer used by any call.
 */
void corvane_close(corvane_device *dev);

/* The status and RDS input report: its number, then registers 10 to 15. */
#define CORVANE_RDS_REPORT_LENGTH 13

/*
 * corvane_read_rds in its two halves, so that a caller can wait for the
 * report in slices and let other calls use the handle between them.
 *
 * The wait uses nothing of the record but its handle and its power-up state.
 * With `milliseconds` negative it blocks in hid_read, as corvane_read_rds
 * does; otherwise it waits at most that long in hid_read_timeout and returns
 * CORVANE_WAIT_TIMED_OUT when no report came in that time. Else 0 with the
 * report in `report`, or the failures and misuse code (CORVANE_ERR_NODEV) of
 * corvane_read_rds: an empty report, which hidapi returns as 0 bytes like a
 * wait that ran out but before the time is up, is the wrong count -90.
 *
 * The take stores a report the wait gave into the shadow and decodes it,
 * with the results, writes and memory of the last group of corvane_read_rds.
 * `reading` must not be null.
 */
enum { CORVANE_WAIT_TIMED_OUT = 1 };

int32_t corvane_wait_rds_report(corvane_device *dev, uint8_t report[CORVANE_RDS_REPORT_LENGTH],
				int32_t milliseconds);
int32_t corvane_take_rds_report(corvane_device *dev, const uint8_t report[CORVANE_RDS_REPORT_LENGTH],
				corvane_reading *reading);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_INTERNAL_H */
