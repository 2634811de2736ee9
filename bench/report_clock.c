/*
 * report_clock.c - preloaded in front of the hidapi provider (the simulated
 * stick) for the corvane-xdrd benchmark: each input report that hid_read
 * hands over is logged with the time it arrived, so that the benchmark can
 * measure from there to the R line at the clients.
 *
 * CORVANE_REPORT_CLOCK_LOG names the log; one line a report:
 * "<CLOCK_MONOTONIC ns> <blocks A to D as 16 hex digits>". Benchmark-only:
 * not installed.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <hidapi.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* Report 18: its number, then STATUSRSSI to RDSD high byte first; the
 * blocks are RDSA to RDSD, from byte 5. */
enum { kReportLength = 13, kFirstBlockByte = 5, kBlockBytes = 8 };

typedef int (*hid_read_fn)(hid_device *, unsigned char *, size_t);

__attribute__((visibility("default"))) int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
	static hid_read_fn next;
	static int log_fd = -2;
	if (!next)
		next = (hid_read_fn)(uintptr_t)dlsym(RTLD_NEXT, "hid_read");
	if (log_fd == -2) {
		const char *path = getenv("CORVANE_REPORT_CLOCK_LOG");
		log_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
	}
	const int result = next(dev, data, length);
	if (result == kReportLength && log_fd >= 0) {
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		char line[64];
		int n = snprintf(line, sizeof line, "%lld ", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
		for (int i = 0; i < kBlockBytes; ++i)
			n += snprintf(line + n, sizeof line - (size_t)n, "%02X", data[kFirstBlockByte + i]);
		line[n++] = '\n';
		if (write(log_fd, line, (size_t)n) != n) {
			/* A lost line only leaves that report unmatched. */
		}
	}
	return result;
}
