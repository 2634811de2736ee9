// SPDX-License-Identifier: MIT
// corvane-rds - RDS groups from a USB FM receiver stick on the command line.
//
// Standard output carries data only. The driver prints its diagnostics on
// standard output by contract, so at start the real standard output moves to
// a private stream and descriptor 1 is pointed at standard error.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdarg>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"
#include "corvane_values.h"
#include "format.h"
#include "listing.h"
#include "options.h"
#include "receivers.h"
#include "version.h"
#include "registers.h"
#include "station.h"

namespace corvane_rds {
namespace {

using Clock = std::chrono::steady_clock;
using namespace corvane;  // the register names

constexpr int kBlocks = 4;
constexpr int kErrorLevels = 4;
// Consecutive failed polls after which the receiver counts as gone.
constexpr int kMaxFailedPolls = 5;
// Stations usually give a group within a second or two of the tune; this
// long without one deserves a word on what the receiver sees.
constexpr double kQuietNotice_s = 5;
// The exit status of a read that ended before -n groups, or with none.
constexpr int kShortRunExit = 3;
// A seek over the whole band takes the chip a few seconds at most.
constexpr double kSeekLimit_s = 20;
// Listening ends by the clock after a report; this much longer without any
// report means the receiver went silent.
constexpr double kSilenceGrace_s = 2;
// A reader that stops reading blocks a data line, and its writer holds the
// output lock meanwhile. An end asked for by a signal or the clock gives the
// final words this long to get out, then ends without them.
constexpr unsigned kStalledOutputLimit_s = 1;

// ---------------------------------------------------------------- output

FILE *g_data = nullptr;
corvane_device *g_device = nullptr;  // kept open until the process ends

// Held while a data line is written or what the final words report changes;
// taken for good by whoever ends the program. No destructor, as a thread may
// still wait for it while the process exits.
pthread_mutex_t g_output_lock = PTHREAD_MUTEX_INITIALIZER;

class OutputLock {
public:
	OutputLock() { pthread_mutex_lock(&g_output_lock); }
	~OutputLock() { pthread_mutex_unlock(&g_output_lock); }
	OutputLock(const OutputLock &) = delete;
	OutputLock &operator=(const OutputLock &) = delete;
};

// What a mode still has to say however the program ends (stats, a report).
class Ending {
public:
	virtual void final_words() = 0;
	// The exit status for an ending that would otherwise give `code`.
	virtual int status(int code) const { return code; }

protected:
	~Ending() = default;
};
Ending *g_ending = nullptr;

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
	std::fflush(stdout);  // keep the driver's lines in order with ours
	std::fputs("corvane-rds: ", stderr);
	va_list args;
	va_start(args, format);
	std::vfprintf(stderr, format, args);
	va_end(args);
	std::fputc('\n', stderr);
}

// Standard output failed. A reader that went away (`| head`, SIGPIPE
// ignored) ends the program quietly; any other failure says why and exits 1.
// At once: the final words would fail the same way, and the caller may hold
// the output lock.
[[noreturn]] void end_on_write_error(int error)
{
	if (error != EPIPE)
		say("write error: %s", std::strerror(error));
	std::fflush(stdout);
	std::fflush(stderr);
	_exit(error == EPIPE ? 0 : 1);
}

void write_data(const std::string &line)
{
	std::fputs(line.c_str(), g_data);
	std::fputc('\n', g_data);
	// Flushed so that a decoder on the pipe sees each line at once.
	if (std::fflush(g_data) != 0 || std::ferror(g_data))
		end_on_write_error(errno);
}

// Moves the real standard output to g_data and sends descriptor 1 (and so
// the driver's printf) to standard error.
bool route_streams()
{
	const int data_fd = dup(STDOUT_FILENO);
	if (data_fd < 0)
		return false;
	g_data = fdopen(data_fd, "w");
	if (g_data == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
		return false;
	// The driver never flushes; line buffering keeps its lines timely.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	return true;
}

// Main thread's end: the final words, then a normal exit.
[[noreturn]] void finish(int code)
{
	pthread_mutex_lock(&g_output_lock);  // never released
	if (g_ending != nullptr) {
		g_ending->final_words();
		code = g_ending->status(code);
	}
	if (std::fflush(g_data) != 0)
		end_on_write_error(errno);
	std::fflush(stdout);
	std::exit(code);
}

volatile sig_atomic_t g_stalled_exit_code = 0;

void end_stalled(int)
{
	_exit(g_stalled_exit_code);
}

// Ends the program with `code` in kStalledOutputLimit_s, whatever blocks.
void end_even_if_output_stalls(int code)
{
	g_stalled_exit_code = code;
	struct sigaction action {};
	action.sa_handler = end_stalled;
	sigaction(SIGALRM, &action, nullptr);
	alarm(kStalledOutputLimit_s);
}

// End from another thread while the main thread may be blocked in the
// driver's read: no exit handlers, they would pull the simulated or real HID
// layer from under that read.
[[noreturn]] void finish_from_watcher(const char *why, int code)
{
	end_even_if_output_stalls(code);
	pthread_mutex_lock(&g_output_lock);  // never released
	if (g_ending != nullptr) {
		code = g_ending->status(code);
		g_stalled_exit_code = code;
	}
	if (why != nullptr)
		say("%s", why);
	if (g_ending != nullptr)
		g_ending->final_words();
	if (std::fflush(g_data) != 0)
		end_on_write_error(errno);
	std::fflush(stdout);
	std::fflush(stderr);
	_exit(code);
}

// ---------------------------------------------------------------- watchers

// Ends the program unless disarmed in time. The driver's read has no time
// limit, so this is the only way out when the receiver sends nothing.
class Watchdog {
public:
	void arm(double seconds, const char *why, int code)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
						   std::chrono::duration<double>(seconds));
		why_ = why;
		code_ = code;
		if (!started_) {
			started_ = true;
			std::thread([this] { run(); }).detach();
		}
		wake_.notify_one();
	}

	void disarm()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		deadline_.reset();
		wake_.notify_one();
	}

private:
	void run()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		for (;;) {
			if (!deadline_) {
				wake_.wait(lock);
			} else if (wake_.wait_until(lock, *deadline_) == std::cv_status::timeout &&
				   deadline_ && Clock::now() >= *deadline_) {
				const char *why = why_;
				const int code = code_;
				lock.unlock();
				finish_from_watcher(why, code);
			}
		}
	}

	std::mutex mutex_;
	std::condition_variable wake_;
	std::optional<Clock::time_point> deadline_;
	const char *why_ = nullptr;
	int code_ = 0;
	bool started_ = false;
};

// Never destroyed: their threads may still wait when the process exits.
Watchdog &time_limit() { static Watchdog *w = new Watchdog; return *w; }
Watchdog &phase_limit() { static Watchdog *w = new Watchdog; return *w; }

// Ctrl-C and kill end the program like the time limit, final words included.
// Called before any thread exists so that every thread inherits the mask.
void catch_stop_signals()
{
	static sigset_t stops;
	sigemptyset(&stops);
	sigaddset(&stops, SIGINT);
	sigaddset(&stops, SIGTERM);
	sigaddset(&stops, SIGHUP);
	pthread_sigmask(SIG_BLOCK, &stops, nullptr);
	std::thread([] {
		int signal_number = 0;
		sigwait(&stops, &signal_number);
		finish_from_watcher(nullptr, 0);
	}).detach();
}

// ---------------------------------------------------------------- receiver

std::string g_receiver_path;  // hidapi's, to tell a receiver gone from one that fails

unsigned seek_threshold()
{
	return g_device->registers[SYSCONFIG2] >> SYSCONFIG2_SEEKTH_SHIFT;
}

// The chip's type as corvane_start read it, or null.
const corvane_common::DeviceType *chip_type()
{
	return corvane_common::find_device_type(
		static_cast<uint16_t>((g_device->registers[CHIPID] & CHIPID_DEV) >> CHIPID_DEV_SHIFT));
}

void open_receiver(const Options &o)
{
	g_receiver_path = corvane_tools::receiver_path(o.device_index);
	int32_t result = corvane_open(&g_device, o.device_index);
	if (result != 0) {
		say("%s", corvane_tools::open_failure(o.device_index, result).c_str());
		finish(1);
	}
	result = corvane_start(g_device, o.space_code, o.band_code, o.de_emphasis_50us);
	if (result != 0) {
		say("power-up failed: %s (driver result %d)", corvane_common::power_up_failure(result), result);
		finish(1);
	}
	// Said at once: otherwise the only sign is groups that never come.
	const corvane_common::DeviceType *type = chip_type();
	if (type != nullptr && !type->has_rds && o.mode != Mode::Diagnose)
		say("this receiver's chip is an %s, which has no RDS decoder: no group will come "
		    "(tuning and the signal level work)", type->name);
}

// One poll; failed reads are retried. The first of a run of them is said,
// and the last says once whether the receiver is gone. Returns 0, REPEAT or
// NOT_READY.
int32_t poll(corvane_reading &reading)
{
	for (int failed = 1;; ++failed) {
		const int32_t result = corvane_read_rds(g_device, &reading);
		if (result == 0 || result == CORVANE_RDS_REPEAT || result == CORVANE_RDS_NOT_READY)
			return result;
		if (failed == 1)
			say("reading a report failed (driver result %d)", result);
		if (failed == kMaxFailedPolls) {
			say("%s", corvane_tools::read_failure(g_receiver_path, failed, result).c_str());
			finish(1);
		}
	}
}

void announce_tuned(const Options &o, int32_t kHz, const char *by)
{
	say("tuned to %s MHz", format_MHz(kHz).c_str());
	if (o.json && o.mode == Mode::Read) {
		OutputLock lock;
		write_data("{\"time\":\"" + utc_timestamp() + "\",\"event\":\"tuned\",\"frequency\":" +
			   std::to_string(kHz) + ",\"by\":\"" + by + "\"}");
	}
}

void tune(const Options &o, int32_t kHz)
{
	const int32_t result = corvane_set_freq(g_device, kHz);
	if (result != 0) {
		say("tuning to %s MHz failed (driver result %d)", format_MHz(kHz).c_str(), result);
		finish(1);
	}
	int32_t reached = kHz;
	if (corvane_get_freq(g_device, &reached) != 0)
		reached = kHz;
	announce_tuned(o, reached, "tune");
}

struct SeekEnd {
	corvane_reading reading;
	bool found;  // false: the seek failed or met the band edge
};

// Starts a seek and polls until it is over. The end is the report whose
// STATUSRSSI, as stored in the shadow, has STC or SF/BL: the very test the
// driver uses to end the seek, so the two can never disagree, and SF/BL says
// whether a station was found. The frequency alone could not tell a seek
// still running from one that stopped.
SeekEnd seek(bool up, bool wrap)
{
	const int32_t result = corvane_start_seek(g_device, wrap ? 1 : 0, up ? 1 : 0);
	if (result != 0) {
		say("starting a seek failed (driver result %d)", result);
		finish(1);
	}
	phase_limit().arm(kSeekLimit_s, "the seek did not end", 1);
	for (;;) {
		SeekEnd end{};
		poll(end.reading);
		const uint16_t status = g_device->registers[STATUSRSSI];
		if (status & (STATUSRSSI_STC | STATUSRSSI_SFBL)) {
			phase_limit().disarm();
			end.found = (status & STATUSRSSI_SFBL) == 0;
			return end;
		}
	}
}

// ---------------------------------------------------------------- listening

// What a few seconds on one channel brought.
struct Heard {
	explicit Heard(int max_error) : text(max_error) {}

	void add(int32_t result, const corvane_reading &reading)
	{
		++reports;
		rssi_sum += reading.rssi;
		synchronized += reading.rds_synchronized;
		stereo += reading.stereo;
		if (result != 0)
			return;
		++groups;
		bool clean = true;
		for (int i = 0; i < kBlocks; ++i)
			clean = clean && reading.err[i] == 0;
		clean_groups += clean;
		text.add(reading);
	}

	unsigned mean_rssi() const { return reports ? static_cast<unsigned>((rssi_sum + reports / 2) / reports) : 0; }
	bool mostly_stereo() const { return 2 * stereo > reports; }

	uint64_t reports = 0;
	uint64_t rssi_sum = 0;
	uint64_t synchronized = 0;
	uint64_t stereo = 0;
	uint64_t groups = 0;
	uint64_t clean_groups = 0;
	StationText text;
};

// Polls for `seconds`, handing each report to heard under the output lock;
// with until_named, only until the station's PI and PS are complete.
void listen(double seconds, Heard &heard, bool until_named)
{
	const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
						  std::chrono::duration<double>(seconds));
	phase_limit().arm(seconds + kSilenceGrace_s, "the receiver sent no report in time", 0);
	while (Clock::now() < until && !(until_named && heard.text.complete())) {
		corvane_reading reading{};
		const int32_t result = poll(reading);
		OutputLock lock;
		heard.add(result, reading);
	}
	phase_limit().disarm();
}

std::string pi_text(const Heard &heard)
{
	const auto pi = heard.text.pi();
	char text[8] = "";
	if (pi)
		std::snprintf(text, sizeof text, "%04X", *pi);
	return text;
}

// ---------------------------------------------------------------- modes

[[noreturn]] void list_receivers()
{
	// hidapi's list, not the driver's printed one: its lines are the driver's
	// contract, and a device string could break them.
	std::vector<std::string> lines;
	{
		const corvane_tools::AttachedReceivers attached;
		if (!attached.listed()) {
			say("cannot list the receivers: the library's hidapi was not found");
			finish(1);
		}
		lines = listing_lines(attached.all());
	}
	{
		OutputLock lock;
		for (const std::string &line : lines)
			write_data(line);
	}
	if (lines.empty()) {
		say("%s", corvane_tools::nothing_attached().c_str());
		finish(1);
	}
	finish(0);
}

class GroupLog final : public Ending {
public:
	explicit GroupLog(const Options &o) : o_(o) {}

	// Counts the report and tells whether it is printed. Under the output lock.
	bool take(int32_t result, const corvane_reading &reading)
	{
		if (result == CORVANE_RDS_NOT_READY) {
			++empty_;
			return o_.empty;
		}
		if (result == CORVANE_RDS_REPEAT) {
			++repeats_;
			if (!o_.repeats)
				return false;
		} else {
			++groups_;
			for (int i = 0; i < kBlocks; ++i)
				++levels_[i][reading.err[i] & 3];
		}
		++printed_groups_;
		return true;
	}

	bool done() const { return o_.count != 0 && printed_groups_ >= o_.count; }

	// Short of what was asked for: fewer groups than -n, or none at all.
	int status(int code) const override
	{
		const bool short_run = groups_ == 0 || (o_.count != 0 && printed_groups_ < o_.count);
		return code == 0 && short_run ? kShortRunExit : code;
	}

	void final_words() override
	{
		if (!o_.stats)
			return;
		if (o_.json) {
			std::string levels;
			for (int i = 0; i < kBlocks; ++i) {
				levels += std::string(i ? "," : "") + "\"" + static_cast<char>('A' + i) + "\":[";
				for (int level = 0; level < kErrorLevels; ++level)
					levels += (level ? "," : "") + std::to_string(levels_[i][level]);
				levels += "]";
			}
			write_data("{\"time\":\"" + utc_timestamp() + "\",\"event\":\"stats\",\"groups\":" +
				   std::to_string(groups_) + ",\"repeats\":" + std::to_string(repeats_) +
				   ",\"empty\":" + std::to_string(empty_) + ",\"levels\":{" + levels + "}}");
			return;
		}
		std::fflush(stdout);
		std::fprintf(stderr, "corvane-rds: error levels of the new groups' blocks\n");
		std::fprintf(stderr, "         level 0   level 1   level 2   level 3\n");
		for (int i = 0; i < kBlocks; ++i) {
			std::fprintf(stderr, "block %c", 'A' + i);
			for (int level = 0; level < kErrorLevels; ++level)
				std::fprintf(stderr, " %9llu", static_cast<unsigned long long>(levels_[i][level]));
			std::fprintf(stderr, "\n");
		}
		std::fprintf(stderr, "new groups: %llu, repeats: %llu (%s), reports without a group: %llu\n",
			     static_cast<unsigned long long>(groups_), static_cast<unsigned long long>(repeats_),
			     o_.repeats ? "printed" : "folded", static_cast<unsigned long long>(empty_));
	}

private:
	const Options &o_;
	uint64_t levels_[kBlocks][kErrorLevels] = {};
	uint64_t groups_ = 0;
	uint64_t repeats_ = 0;
	uint64_t empty_ = 0;
	uint64_t printed_groups_ = 0;
};

// One line on what the receiver sees when no group comes.
void say_why_quiet(const corvane_reading &r)
{
	const std::string MHz = format_MHz(r.frequency);
	say("no RDS group in %g s on %s MHz: RSSI %u dBµV (seek threshold %u), %s, %s; "
	    "corvane-rds --diagnose -f %s tells why",
	    kQuietNotice_s, MHz.c_str(), static_cast<unsigned>(r.rssi), seek_threshold(),
	    r.stereo ? "stereo" : "mono", r.rds_synchronized ? "RDS sync" : "no RDS sync", MHz.c_str());
}

[[noreturn]] void read_groups(const Options &o)
{
	static GroupLog group_log(o);
	{
		OutputLock lock;
		g_ending = &group_log;
	}
	if (o.frequency_kHz)
		tune(o, *o.frequency_kHz);
	if (o.seek != Seek::None) {
		const SeekEnd end = seek(o.seek == Seek::Up, true);
		if (!end.found)
			say("the seek found no station");
		announce_tuned(o, end.reading.frequency, "seek");
	}
	auto quiet_since = Clock::now();
	bool quiet_told = false;
	while (!group_log.done()) {
		corvane_reading reading{};
		const int32_t result = poll(reading);
		if (result == 0) {
			quiet_since = Clock::now();
			quiet_told = false;
		} else if (!quiet_told && Clock::now() - quiet_since >= std::chrono::duration<double>(kQuietNotice_s)) {
			quiet_told = true;
			say_why_quiet(reading);
		}
		OutputLock lock;
		if (!group_log.take(result, reading))
			continue;
		if (o.json)
			write_data(json_reading(reading, result, o.max_error));
		else if (result == CORVANE_RDS_NOT_READY)
			write_data(empty_hex_line());
		else
			write_data(hex_line(reading, o.max_error));
	}
	finish(0);
}

class Scan final : public Ending {
public:
	explicit Scan(const Options &o) : o_(o) {}

	void begin_station(const corvane_reading &seek_end)
	{
		OutputLock lock;
		station_ = seek_end;
		heard_.emplace(o_.max_error);
	}
	Heard &heard() { return *heard_; }

	void end_station()
	{
		OutputLock lock;
		print_station();
	}

	void final_words() override { print_station(); }  // a station cut short still counts

	int stations() const { return stations_; }

private:
	void print_station()
	{
		if (!heard_)
			return;
		const Heard &h = *heard_;
		const unsigned rssi = h.reports ? h.mean_rssi() : station_.rssi;
		const bool stereo = h.reports ? h.mostly_stereo() : station_.stereo;
		const std::string pi = pi_text(h);
		const auto ps = h.text.ps();
		if (o_.json) {
			write_data("{\"frequency\":" + std::to_string(station_.frequency) + ",\"rssi\":" +
				   std::to_string(rssi) + ",\"stereo\":" + (stereo ? "true" : "false") +
				   ",\"pi\":" + (pi.empty() ? "null" : json_string(pi)) +
				   ",\"ps\":" + (ps ? json_string(*ps) : "null") +
				   ",\"groups\":" + std::to_string(h.groups) + "}");
		} else {
			// groups is wide enough for the counts of a fast simulated
			// receiver; a wider count still only grows to the right.
			if (stations_ == 0)
				write_data("MHz      RSSI  stereo  PI    PS            groups");
			char row[128];
			std::snprintf(row, sizeof row, "%-8s %4u  %-6s  %-4s  %-8s  %10llu",
				      format_MHz(station_.frequency).c_str(), rssi, stereo ? "yes" : "no",
				      pi.empty() ? "-" : pi.c_str(), ps ? ps->c_str() : "-",
				      static_cast<unsigned long long>(h.groups));
			write_data(row);
		}
		++stations_;
		heard_.reset();
	}

	const Options &o_;
	corvane_reading station_{};
	std::optional<Heard> heard_;
	int stations_ = 0;
};

// A report from the channel just tuned to; reports queued before the tune
// (the libusb backend keeps a few) still carry the channel before.
corvane_reading reading_at(int32_t kHz)
{
	constexpr int kQueuedReports = 32;
	phase_limit().arm(kSilenceGrace_s, "the receiver sent no report in time", 0);
	corvane_reading reading{};
	for (int i = 0; i < kQueuedReports && reading.frequency != kHz; ++i)
		poll(reading);
	phase_limit().disarm();
	return reading;
}

[[noreturn]] void scan(const Options &o)
{
	static Scan progress(o);
	{
		OutputLock lock;
		g_ending = &progress;
	}
	say("scanning %s-%s MHz", format_MHz(o.band_bottom_kHz).c_str(), format_MHz(o.band_top_kHz).c_str());
	const auto visit = [&o](const corvane_reading &found) {
		say("station at %s MHz", format_MHz(found.frequency).c_str());
		progress.begin_station(found);
		listen(o.listen_s, progress.heard(), true);
		progress.end_station();
	};
	// From the band bottom upward without wrap: the seek stops at the top edge.
	if (corvane_set_freq(g_device, o.band_bottom_kHz) != 0) {
		say("tuning to the band bottom failed");
		finish(1);
	}
	// A seek leaves the channel it starts on, so the bottom one is judged
	// here, by the level a seek would stop at.
	const corvane_reading bottom = reading_at(o.band_bottom_kHz);
	if (bottom.frequency == o.band_bottom_kHz && bottom.rssi >= seek_threshold())
		visit(bottom);
	int32_t last_kHz = o.band_bottom_kHz;
	for (;;) {
		const SeekEnd end = seek(true, false);
		if (!end.found || end.reading.frequency <= last_kHz)
			break;
		last_kHz = end.reading.frequency;
		visit(end.reading);
	}
	say("scan done at the band edge: %d stations", progress.stations());
	finish(0);
}

class Diagnosis final : public Ending {
public:
	explicit Diagnosis(const Options &o) : o_(o), heard_(o.max_error) {}

	Heard &heard() { return heard_; }

	// From the shadow as corvane_start read it.
	void identify()
	{
		const uint16_t deviceid = g_device->registers[DEVICEID];
		const uint16_t chipid = g_device->registers[CHIPID];
		part_ = (deviceid & DEVICEID_PN) >> DEVICEID_PN_SHIFT;
		manufacturer_ = deviceid & DEVICEID_MFGID;
		revision_ = (chipid & CHIPID_REV) >> CHIPID_REV_SHIFT;
		device_ = (chipid & CHIPID_DEV) >> CHIPID_DEV_SHIFT;
		firmware_ = chipid & CHIPID_FIRMWARE;
		seek_threshold_ = seek_threshold();
	}

	void set_frequency(int32_t kHz) { frequency_kHz_ = kHz; }
	void start_listening() { started_ = Clock::now(); }

	void final_words() override
	{
		const corvane_common::DeviceType *chip = corvane_common::find_device_type(static_cast<uint16_t>(device_));
		const char *type = chip != nullptr ? chip->name : nullptr;
		const bool known_part = part_ == PN_SI470X && manufacturer_ == MFGID_SILICON_LABS;
		const bool has_decoder = chip != nullptr && chip->has_rds;
		line("chip", "%s (device type 0x%X, part number 0x%X, manufacturer 0x%03X, revision %c)",
		     type ? type : "unknown", device_, part_, manufacturer_, static_cast<char>(0x40 + revision_));
		line("RDS decoder", "%s", has_decoder ? "yes" : type ? "no, this part has none" : "unknown");
		line("firmware", "%d (%s)", firmware_,
		     firmware_ >= FIRMWARE_WITH_BLER ? "an error level per block" : "one error flag for all blocks");
		line("frequency", "%s MHz", format_MHz(frequency_kHz_).c_str());
		const Heard &h = heard_;
		const unsigned rssi = h.mean_rssi();
		line("RSSI", "%u dBµV, %s the seek threshold %u dBµV", rssi,
		     rssi >= seek_threshold_ ? "at or above" : "below", seek_threshold_);
		line("stereo", "%s (%llu of %llu reports)", h.mostly_stereo() ? "yes" : "no",
		     static_cast<unsigned long long>(h.stereo), static_cast<unsigned long long>(h.reports));
		line("RDS sync", "%s (%llu of %llu reports)", h.synchronized ? "seen" : "not seen",
		     static_cast<unsigned long long>(h.synchronized), static_cast<unsigned long long>(h.reports));
		line("groups", "%llu new in %s s, %llu with every block error-free",
		     static_cast<unsigned long long>(h.groups), seconds_text().c_str(),
		     static_cast<unsigned long long>(h.clean_groups));
		const char *verdict = "RDS received";
		if (!known_part)
			verdict = "no RDS: not an Si4700/01/02/03 from Silicon Labs";
		else if (!has_decoder)
			verdict = "no RDS: this chip has no RDS decoder";
		else if (h.reports == 0)
			verdict = "no RDS: the receiver sent no report";
		else if (h.groups == 0 && rssi < seek_threshold_)
			verdict = "no RDS: the signal is too weak (RSSI below the seek threshold)";
		else if (h.groups == 0 && !h.synchronized)
			verdict = "no RDS: no RDS sync (the station may send no RDS)";
		else if (h.groups == 0)
			verdict = "no RDS: RDS sync but no group arrived";
		line("verdict", "%s", verdict);
	}

private:
	__attribute__((format(printf, 3, 4))) void line(const char *name, const char *format, ...)
	{
		char value[256];
		va_list args;
		va_start(args, format);
		std::vsnprintf(value, sizeof value, format, args);
		va_end(args);
		char text[300];
		std::snprintf(text, sizeof text, "%-12s %s", (std::string(name) + ":").c_str(), value);
		write_data(text);
	}

	// The time listened: --listen, or less when -t or a signal cut it short.
	std::string seconds_text() const
	{
		const double listened = std::chrono::duration<double>(Clock::now() - started_).count();
		char text[32];
		if (listened >= o_.listen_s)
			std::snprintf(text, sizeof text, "%g", o_.listen_s);
		else
			std::snprintf(text, sizeof text, "%.1f", listened);
		return text;
	}

	const Options &o_;
	Heard heard_;
	unsigned part_ = 0, manufacturer_ = 0, revision_ = 0, device_ = 0, seek_threshold_ = 0;
	int firmware_ = 0;
	int32_t frequency_kHz_ = 0;
	Clock::time_point started_ = Clock::now();
};

[[noreturn]] void diagnose(const Options &o)
{
	static Diagnosis diagnosis(o);
	diagnosis.identify();
	if (o.frequency_kHz)
		tune(o, *o.frequency_kHz);
	int32_t kHz = 0;
	if (o.seek != Seek::None) {
		const SeekEnd end = seek(o.seek == Seek::Up, true);
		kHz = end.reading.frequency;
		announce_tuned(o, kHz, "seek");
	} else {
		corvane_get_freq(g_device, &kHz);
	}
	diagnosis.set_frequency(kHz);
	{
		OutputLock lock;
		g_ending = &diagnosis;
		diagnosis.start_listening();
	}
	listen(o.listen_s, diagnosis.heard(), false);
	finish(0);
}

}  // namespace
}  // namespace corvane_rds

int main(int argc, char **argv)
{
	using namespace corvane_rds;
	const ParseResult parsed = parse_options(argc, argv);
	if (parsed.action == ParseResult::Action::Help || parsed.action == ParseResult::Action::Version) {
		std::fputs(parsed.action == ParseResult::Action::Help ? help_text()
								       : corvane_tools::version_text("corvane-rds").c_str(),
			   stdout);
		if (std::fflush(stdout) != 0)
			corvane_rds::end_on_write_error(errno);
		return 0;
	}
	if (parsed.action == ParseResult::Action::Error) {
		std::fprintf(stderr, "corvane-rds: %s\n", parsed.error.c_str());
		return 2;
	}
	static const Options options = parsed.options;
	// Wide device strings in the listing print in the user's encoding; numbers
	// keep the C locale's decimal point.
	std::setlocale(LC_CTYPE, "");
	if (!route_streams()) {
		std::fprintf(stderr, "corvane-rds: cannot set up standard output\n");
		return 1;
	}
	catch_stop_signals();
	if (options.time_s > 0)
		time_limit().arm(options.time_s, nullptr, 0);
	if (options.mode == Mode::List)
		list_receivers();
	open_receiver(options);
	switch (options.mode) {
	case Mode::Scan:
		scan(options);
	case Mode::Diagnose:
		diagnose(options);
	default:
		read_groups(options);
	}
}
