// SPDX-License-Identifier: MIT
// stick.h - the one thread that talks to the receiver.
//
// The driver takes one call at a time, so everything the clients ask of the
// stick goes through here: requests are applied between two polls, and what
// each poll brings goes straight to a StreamSink, without a second thread's
// wake-up between the report and the clients.
#ifndef CORVANE_XDRD_STICK_H
#define CORVANE_XDRD_STICK_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "corvane.h"
#include "receiver_stats.h"

namespace corvane_xdrd {

using ClientId = uint64_t;

// Where the stick's lines go. Called on the stick's thread; must not block.
// Each text is whole lines, each ending in LF.
class StreamSink {
public:
	virtual void broadcast(const std::string &text) = 0;  // every client in session
	virtual void to_client(ClientId client, const std::string &text) = 0;
	// The receiver failed; the thread ends after this call.
	virtual void receiver_gone(const std::string &why) = 0;

protected:
	~StreamSink() = default;
};

// A scan as the client set it up; 0 for a value it did not give.
struct ScanRange {
	int32_t start_kHz = 0;
	int32_t end_kHz = 0;
	int32_t step_kHz = 0;
};

class Stick {
public:
	// The record is open and powered up; the stick is on `kHz`.
	// `path` is hidapi's for the receiver, to tell one unplugged from one
	// that stopped answering.
	Stick(corvane_device *device, std::string path, int32_t kHz, StreamSink &sink);
	Stick(const Stick &) = delete;
	Stick &operator=(const Stick &) = delete;

	// The thread's body: polls until stop() or until the receiver fails.
	void run();

	// From any thread. A later tune replaces one not yet applied; so does a
	// later scan.
	void request_tune(ClientId client, int32_t kHz);
	void request_scan(ClientId client, const ScanRange &range);
	void stop();
	// Waits up to `ms` for run() to return; false when it has not.
	bool wait_until_ended(int ms);

	// The frequency the stick is on, in kHz, as of the last tune.
	[[nodiscard]] int32_t frequency() const { return frequency_kHz_.load(); }
	// What the polls brought, for the metrics endpoint; read from any thread.
	[[nodiscard]] const ReceiverStats &stats() const { return stats_; }

private:
	struct Tune {
		ClientId client;
		int32_t kHz;
	};
	struct Scan {
		ClientId client;
		ScanRange range;
	};

	void apply_tune(const Tune &tune);
	void apply_scan(const Scan &scan);
	bool stopping();

	corvane_device *const device_;
	const std::string path_;
	StreamSink &sink_;
	std::atomic<int32_t> frequency_kHz_;
	ReceiverStats stats_;

	std::mutex mutex_;
	std::condition_variable ended_changed_;
	std::optional<Tune> tune_;
	std::optional<Scan> scan_;
	bool stop_ = false;
	bool ended_ = false;
};

}  // namespace corvane_xdrd

#endif
