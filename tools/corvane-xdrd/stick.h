// stick.h - the one thread that talks to the receiver.
//
// The driver takes one call at a time, so everything the clients ask of the
// stick goes through here: requests are applied between two polls, and what
// the polls bring is handed back as events for the network thread.
#ifndef CORVANE_XDRD_STICK_H
#define CORVANE_XDRD_STICK_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane.h"

namespace corvane_xdrd {

using ClientId = uint64_t;

struct Event {
	enum class Kind {
		Broadcast,  // text for every client in session
		ToClient,   // text for one client
		Gone,       // the receiver failed; text says why; the thread ends
	};
	Kind kind;
	ClientId client = 0;
	std::string text;  // whole lines, each ending in LF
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
	Stick(corvane_device *device, int32_t kHz);
	~Stick();
	Stick(const Stick &) = delete;
	Stick &operator=(const Stick &) = delete;

	// The thread's body: polls until stop() or until the receiver fails.
	void run();

	// From the network thread. A later tune replaces one not yet applied;
	// so does a later scan.
	void request_tune(ClientId client, int32_t kHz);
	void request_scan(ClientId client, const ScanRange &range);
	void stop();

	// The frequency the stick is on, in kHz, as of the last tune.
	[[nodiscard]] int32_t frequency() const { return frequency_kHz_.load(); }

	// Readable (an eventfd) whenever events wait.
	[[nodiscard]] int wake_fd() const { return wake_fd_; }
	// Every waiting event, oldest first; clears the wake descriptor.
	std::vector<Event> take();
	// Waits up to `ms` for run() to return; false when it has not.
	bool wait_until_ended(int ms);

private:
	struct Tune {
		ClientId client;
		int32_t kHz;
	};
	struct Scan {
		ClientId client;
		ScanRange range;
	};

	void post(Event event);
	void apply_tune(const Tune &tune);
	void apply_scan(const Scan &scan);
	void wait_for_room();
	bool stopping();

	corvane_device *const device_;
	std::atomic<int32_t> frequency_kHz_;
	const int wake_fd_;

	std::mutex mutex_;
	std::condition_variable changed_;
	std::vector<Event> events_;
	size_t pending_bytes_ = 0;
	std::optional<Tune> tune_;
	std::optional<Scan> scan_;
	bool stop_ = false;
	bool ended_ = false;
};

}  // namespace corvane_xdrd

#endif
