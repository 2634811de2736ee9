// SPDX-License-Identifier: MIT
// system.h - what corvane-rds asks of the operating system in its own way on
// each: the last-resort exit timer, a reader that went away, the streams'
// modes and UTC time. system_linux.cpp and system_windows.cpp each give all
// of it, and catch_stop_signals (watchdog.h).
#ifndef CORVANE_RDS_SYSTEM_H
#define CORVANE_RDS_SYSTEM_H

#include <csignal>
#include <cstdio>
#include <ctime>

namespace corvane_rds::system_side {

// Ends the process with *code (read when the time comes) after `seconds`,
// whatever the threads are blocked in.
void exit_later(unsigned seconds, volatile std::sig_atomic_t *code);

// Whether a write failed because the reader closed the pipe: a quiet end.
bool reader_gone(int error);

// The data stream writes its bytes as they are, so that a line ends in LF
// alone; false when it cannot be set.
bool write_bytes_as_they_are(int fd);

// Standard output, which takes the driver's lines, flushed line by line or
// as near to it as the C library goes.
void flush_by_line(std::FILE *stream);

// `seconds` in UTC.
std::tm utc(std::time_t seconds);

}  // namespace corvane_rds::system_side

#endif
