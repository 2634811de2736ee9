// SPDX-License-Identifier: MIT
// corvane_input_file.h - reads a file a person named, within bounds.
//
// A capture or configuration may come from a regular file or a pipe (a shell's
// process substitution). Anything else is refused before it is read: a
// directory, a device like /dev/zero that never ends, a FIFO without a writer
// (opened without waiting for one, so it reads as empty rather than hangs).
#ifndef CORVANE_INPUT_FILE_H
#define CORVANE_INPUT_FILE_H

#include <cstddef>
#include <string>

namespace corvane_input {

// Large enough for a day of RDS groups at 20 bytes each.
constexpr size_t kMaxInputFileBytes = 16u << 20;
// The captures of one simulated set-up together: each distinct file counts
// once, however many stations play it.
constexpr size_t kMaxCaptureBytesTotal = 64u << 20;

struct InputFile {
	enum class Status {
		Ok,
		CannotOpen,  // error_number says why
		IsDirectory,
		NotFileOrPipe,  // a device, socket and the like
		TooLarge,       // more than the limit
		ReadFailed      // error_number says why
	};
	Status status = Status::Ok;
	int error_number = 0;
	std::string text;  // the whole content, when Ok
};

// Reads all of `path`, at most `max_bytes` of it.
InputFile read_input_file(const std::string &path, size_t max_bytes = kMaxInputFileBytes);

// What went wrong, to follow "PATH: ": "is a directory", "cannot be read: No
// such file or directory", ...; empty when Ok.
std::string describe_problem(const InputFile &file, size_t max_bytes = kMaxInputFileBytes);

// The whole message for a file that was not read, `kind` saying what it was
// for: "cannot read capture file 'x.hex': No such file or directory" when it
// would not open, else "x.hex: is a directory" and the like.
std::string cannot_read(const std::string &kind, const std::string &path, const InputFile &file,
			size_t max_bytes = kMaxInputFileBytes);

}  // namespace corvane_input

#endif
