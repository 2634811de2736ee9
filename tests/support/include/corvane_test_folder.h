// SPDX-License-Identifier: MIT
// The one temporary folder of a native test program: its files go there
// rather than under fixed names in /tmp, so that two runs side by side never
// share a file, and nothing is left once the program ends.
#ifndef CORVANE_TEST_FOLDER_H
#define CORVANE_TEST_FOLDER_H

#include <string>

namespace corvane_test {

// A folder of this process's own under TMPDIR (or /tmp), ending in '/':
// made on the first call, removed with everything in it at exit. Throws
// std::runtime_error when it cannot be made.
const std::string &test_folder();

}  // namespace corvane_test

#endif
