// SPDX-License-Identifier: MIT
// log.h - the daemon's own lines on standard error, "corvane-xdrd: ..."; the
// driver's lines reach standard error too (see main.cpp).
#ifndef CORVANE_XDRD_LOG_H
#define CORVANE_XDRD_LOG_H

namespace corvane_xdrd {

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace corvane_xdrd

#endif
