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
 * returned. A null record is ignored. The host binding uses it when a new
 * receiver replaces the one it held.
 */
void corvane_close(corvane_device *dev);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_INTERNAL_H */
