// SPDX-License-Identifier: MIT
/* print_order.c - opens and powers up the first receiver, writes a line of
 * its own straight to descriptor 1, and dies by SIGKILL: whatever the
 * library printed but kept in stdio's buffer is lost, or comes after. */
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "corvane.h"

int main(void)
{
	corvane_device *dev = NULL;
	if (corvane_open(&dev, 0) != 0 ||
	    corvane_start(dev, CORVANE_SPACE_100KHZ, CORVANE_BAND_87500_TO_108000_KHZ,
			  CORVANE_DE_EMPHASIS_50US) != 0)
		return 1;
	static const char mine[] = "the program's own line\n";
	if (write(STDOUT_FILENO, mine, strlen(mine)) < 0)
		return 1;
	raise(SIGKILL);
	return 1;
}
