// SPDX-License-Identifier: MIT
/*
 * expect.h - the fuzz targets' one check of what must hold: a broken one
 * stops the run, which libFuzzer then keeps as a crash.
 */
#ifndef CORVANE_FUZZ_EXPECT_H
#define CORVANE_FUZZ_EXPECT_H

#include <cstdio>
#include <cstdlib>

namespace fuzzhid {

// Stops the run with a message on standard error when `ok` is false.
inline void expect(bool ok, const char *what)
{
	if (ok)
		return;
	fprintf(stderr, "fuzz: broken: %s\n", what);
	abort();
}

}  // namespace fuzzhid

#endif  // CORVANE_FUZZ_EXPECT_H
