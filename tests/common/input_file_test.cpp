// SPDX-License-Identifier: MIT
// Reading a named file within bounds: what is refused, and that nothing hangs.
#include "corvane_input_file.h"
#include "corvane_test_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>

#include "corvane_test_platform.h"

using namespace corvane_input;
using corvane_test::kEndlessDevice;
using corvane_test::kPipesHavePaths;
using corvane_test::make_folder;

namespace {

using Status = InputFile::Status;

std::string temp_path(const std::string &name)
{
	std::string path = corvane_test::test_folder() + name;
	unlink(path.c_str());
	rmdir(path.c_str());
	return path;
}

TEST(InputFile, RegularFilesAndPipesAreReadWhole)
{
	const std::string path = temp_path("text");
	std::ofstream(path, std::ios::binary) << "C204 1120 80E1 DDC0\n";
	const InputFile f = read_input_file(path);
	EXPECT_EQ(Status::Ok, f.status);
	EXPECT_EQ("C204 1120 80E1 DDC0\n", f.text);
	EXPECT_EQ("", describe_problem(f));

	if (!kPipesHavePaths)
		return;
	int fds[2];
	ASSERT_EQ(0, corvane_test::make_pipe(fds));
	ASSERT_EQ(3, write(fds[1], "abc", 3));
	close(fds[1]);
	const InputFile piped = read_input_file("/dev/fd/" + std::to_string(fds[0]));
	close(fds[0]);
	EXPECT_EQ(Status::Ok, piped.status);
	EXPECT_EQ("abc", piped.text);
}

TEST(InputFile, WhatCannotBeAFileOfTextIsRefused)
{
	const std::string folder = temp_path("folder");
	ASSERT_EQ(0, make_folder(folder));
	const std::string big = temp_path("big");
	std::ofstream(big) << std::string(101, 'x');
	const struct {
		std::string path;
		size_t max_bytes;
		Status status;
		const char *problem;
	} cases[] = {
		{temp_path("absent"), kMaxInputFileBytes, Status::CannotOpen,
		 "cannot be read: No such file or directory"},
		{folder, kMaxInputFileBytes, Status::IsDirectory, "is a directory"},
		{kEndlessDevice, kMaxInputFileBytes, Status::NotFileOrPipe,
		 "is not a regular file or a pipe"},
		{big, 100, Status::TooLarge, "is larger than 100 bytes"},
	};
	for (const auto &c : cases) {
		const InputFile f = read_input_file(c.path, c.max_bytes);
		EXPECT_EQ(c.status, f.status) << c.path;
		EXPECT_EQ(c.problem, describe_problem(f, c.max_bytes)) << c.path;
	}
	EXPECT_EQ(Status::Ok, read_input_file(big, 101).status) << "the limit itself is allowed";
}

// A capture over 2 GiB is refused for its size, as any too large one is: a
// 32-bit build without 64-bit file offsets could not even open it
// ("Value too large for defined data type"). The file is sparse, so it
// costs no disk; the test makes it with the 64-bit calls of its own.
TEST(InputFile, AFileOver2GiBIsRefusedForItsSize)
{
#ifdef _WIN32
	GTEST_SKIP() << "the sparse file is made with glibc's 64-bit calls, which msvcrt has not";
#else
	const std::string path = temp_path("over-2-gib");
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_LARGEFILE | O_CLOEXEC, 0600);
	ASSERT_GE(fd, 0);
	const bool sized = ftruncate64(fd, off64_t{3} << 30) == 0;
	close(fd);
	ASSERT_TRUE(sized);
	const InputFile f = read_input_file(path, 100);
	unlink(path.c_str());
	EXPECT_EQ(Status::TooLarge, f.status) << describe_problem(f, 100);
#endif
}

// One wording for a file that would not open, whoever reads it; the other
// problems follow its name.
TEST(InputFile, TheMessageSaysWhatTheFileWasFor)
{
	const std::string absent = temp_path("absent");
	EXPECT_EQ("cannot read capture file '" + absent + "': No such file or directory",
		  cannot_read("capture", absent, read_input_file(absent)));
	const std::string folder = temp_path("folder-named");
	ASSERT_EQ(0, make_folder(folder));
	EXPECT_EQ(folder + ": is a directory", cannot_read("configuration", folder, read_input_file(folder)));
}

// The pipe is opened without waiting, then read waiting: a writer that
// takes its time is read to its end, not taken for an empty pipe.
TEST(InputFile, APipeIsReadToTheEndOfAWriterThatPauses)
{
	if (!kPipesHavePaths)
		GTEST_SKIP() << "a pipe has no path to open on Windows";
	int fds[2];
	ASSERT_EQ(0, corvane_test::make_pipe(fds));
	std::thread writer([fd = fds[1]] {
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		EXPECT_EQ(3, write(fd, "abc", 3));
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		EXPECT_EQ(3, write(fd, "def", 3));
		close(fd);
	});
	const InputFile f = read_input_file("/dev/fd/" + std::to_string(fds[0]));
	writer.join();
	close(fds[0]);
	EXPECT_EQ(Status::Ok, f.status) << describe_problem(f);
	EXPECT_EQ("abcdef", f.text);
}

TEST(InputFile, AFifoWithoutAWriterReadsAsEmptyAtOnce)
{
#ifdef _WIN32
	GTEST_SKIP() << "Windows has no FIFO in its file system";
#else
	const std::string fifo = temp_path("fifo");
	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
	const InputFile f = read_input_file(fifo);
	EXPECT_EQ(Status::Ok, f.status);
	EXPECT_EQ("", f.text);
	unlink(fifo.c_str());
#endif
}

}  // namespace
