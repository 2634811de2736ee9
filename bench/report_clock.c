// SPDX-License-Identifier: MIT
/*
 * report_clock.c - preloaded in front of the hidapi provider (the simulated
 * stick) for the corvane-xdrd benchmark. It logs the time each input report
 * arrives from hid_read, and the time each R line has been handed to a
 * client's socket by send, so that bench/xdrd_bench.py can measure the
 * daemon's part apart from the clients' own wake-up.
 *
 * CORVANE_REPORT_CLOCK_LOG names the log. One line an event, times in
 * CLOCK_MONOTONIC ns, blocks A to D as 16 hex digits:
 *     "report <ns> <blocks>"
 *     "sent <ns> <socket> <blocks>"      one for each R line in the buffer
 * Benchmark-only: not installed.
 */
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): glibc's switch for RTLD_NEXT
#include <dlfcn.h>
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Report 18: its number, then STATUSRSSI to RDSD high byte first; the
 * blocks are RDSA to RDSD, from byte 5. */
enum { kReportLength = 13, kFirstBlockByte = 5, kBlockBytes = 8, kBlockHexDigits = 16 };

typedef int (*hid_read_fn)(hid_device *, unsigned char *, size_t);
typedef ssize_t (*send_fn)(int, const void *, size_t, int);

static long long now_ns(void)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void log_line(const char *line, int length)
{
	static int log_fd = -2;
	if (log_fd == -2) {
		const char *path = getenv("CORVANE_REPORT_CLOCK_LOG");
		log_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
	}
	if (log_fd >= 0 && write(log_fd, line, (size_t)length) != length) {
		/* A lost line only leaves that event unmatched. */
	}
}

__attribute__((visibility("default"))) int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
	static hid_read_fn next;
	if (!next)
		*(void **)&next = dlsym(RTLD_NEXT, "hid_read");  // POSIX's way to a function pointer
	const int result = next(dev, data, length);
	if (result == kReportLength) {
		char line[64];
		int n = snprintf(line, sizeof line, "report %lld ", now_ns());
		for (int i = 0; i < kBlockBytes; ++i)
			n += snprintf(line + n, sizeof line - (size_t)n, "%02X", data[kFirstBlockByte + i]);
		line[n++] = '\n';
		log_line(line, n);
	}
	return result;
}

__attribute__((visibility("default"))) ssize_t send(int fd, const void *buf, size_t n, int flags)
{
	static send_fn next;
	if (!next)
		*(void **)&next = dlsym(RTLD_NEXT, "send");
	const ssize_t result = next(fd, buf, n, flags);
	if (result <= 0)
		return result;
	const long long sent = now_ns();
	const char *text = buf;
	for (ssize_t i = 0; i + 1 + kBlockHexDigits <= result; ++i) {
		if (text[i] != 'R' || (i > 0 && text[i - 1] != '\n'))
			continue;
		char line[80];
		const int n = snprintf(line, sizeof line, "sent %lld %d %.16s\n", sent, fd, text + i + 1);
		log_line(line, n);
	}
	return result;
}
