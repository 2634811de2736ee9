// SPDX-License-Identifier: MIT
// A client's output queue over a real socket whose buffer is kept full, as
// it is for a client that reads slowly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "output_queue.h"

namespace corvane_xdrd {
namespace {

constexpr size_t kLimit = size_t{64} * 1024;
constexpr size_t kChunk = size_t{8} * 1024;

class OutputQueueTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
		const int small = 4096;
		ASSERT_EQ(setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
		ASSERT_EQ(fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
		ASSERT_EQ(fcntl(fds_[1], F_SETFL, O_NONBLOCK), 0);
	}
	void TearDown() override
	{
		close(fds_[0]);
		if (fds_[1] >= 0)
			close(fds_[1]);
	}

	// Takes `bytes` at the client's end, refilling the socket from the
	// queue whenever it runs dry.
	void client_reads(OutputQueue &q, size_t bytes)
	{
		char buffer[1024];
		while (bytes > 0) {
			const ssize_t n = read(fds_[1], buffer, std::min(sizeof buffer, bytes));
			if (n > 0)
				bytes -= static_cast<size_t>(n);
			else
				ASSERT_NE(q.send_to(fds_[0]), OutputQueue::Sent::Failed);
		}
	}

	int fds_[2] = {-1, -1};
};

TEST_F(OutputQueueTest, AReaderThatKeepsUpIsNeverOverTheLimitWhateverItHasTaken)
{
	OutputQueue q(kLimit);
	const std::string chunk(kChunk, 'S');
	for (int i = 0; i < 3; ++i)
		ASSERT_TRUE(q.add(chunk));
	ASSERT_EQ(q.send_to(fds_[0]), OutputQueue::Sent::Partly);
	// Five times the limit goes through while the socket stays full.
	for (size_t taken = 0; taken < 5 * kLimit; taken += kChunk) {
		ASSERT_TRUE(q.add(chunk))
			<< "refused after " << taken << " bytes taken, " << q.unsent() << " unsent";
		client_reads(q, kChunk);
		ASSERT_EQ(q.send_to(fds_[0]), OutputQueue::Sent::Partly);
		ASSERT_LE(q.unsent(), 3 * kChunk);
	}
}

TEST_F(OutputQueueTest, UnsentBytesPastTheLimitAreRefusedUntilTheReaderTakesThem)
{
	OutputQueue q(kLimit);
	const std::string chunk(kChunk, 'S');
	while (q.add(chunk)) {
	}
	EXPECT_LE(q.unsent(), kLimit);
	EXPECT_GT(q.unsent() + kChunk, kLimit);
	client_reads(q, q.unsent());
	EXPECT_EQ(q.send_to(fds_[0]), OutputQueue::Sent::All);
	EXPECT_TRUE(q.empty());
	EXPECT_TRUE(q.add(chunk));
}

TEST_F(OutputQueueTest, APeerThatClosedFailsTheSend)
{
	OutputQueue q(kLimit);
	ASSERT_TRUE(q.add("P1234\n"));
	close(fds_[1]);
	fds_[1] = -1;
	EXPECT_EQ(q.send_to(fds_[0]), OutputQueue::Sent::Failed);
	EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace corvane_xdrd
