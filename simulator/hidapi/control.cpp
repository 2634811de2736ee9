// SPDX-License-Identifier: MIT
// control.cpp - the control interface of libcorvane_sim.so (corvane_sim.h):
// what tests and corvane-sim call to configure the model, inject faults and
// look at the transcript and the registers.
#include "hidapi_model.h"

#include <cstdio>

using namespace corvane_sim;
using namespace corvane_sim::hidapi_level;

namespace {

// Drops the message when there is no buffer, and otherwise cuts it to fit, with its terminator.
void copy_error(const std::string &message, char *err, size_t errlen)
{
	if (err && errlen > 0)
		std::snprintf(err, errlen, "%s", message.c_str());
}

}  // namespace

extern "C" {

void corvane_sim_reset(void)
{
	// If this is the first call, lock_model still loads CORVANE_SIM_CONFIG, and the reset then
	// replaces those settings with the defaults.
	auto lock = lock_model();
	reset_locked(model());
}

int corvane_sim_configure(const char *text, const char *origin, char *err, size_t errlen)
{
	auto lock = lock_model();
	std::string error;
	// Null text counts as empty text. On failure the model keeps its earlier settings, and the
	// caller gets -1 and the message.
	if (!configure_locked(model(), text ? text : "", origin, error)) {
		copy_error(error, err, errlen);
		return -1;
	}
	return 0;
}

int corvane_sim_configure_file(const char *path, char *err, size_t errlen)
{
	auto lock = lock_model();
	std::string error;
	if (!configure_file_locked(model(), path, error)) {
		copy_error(error, err, errlen);
		return -1;
	}
	return 0;
}

void corvane_sim_fail_nth(enum corvane_sim_kind kind, int nth, int value)
{
	auto lock = lock_model();
	Model &m = model();
	if (kind < 0 || kind >= kKindCount || nth < 1)
		return;
	// nth counts from now, while the stored target is absolute: after three transfers of this
	// kind, nth 1 strikes the fourth.
	m.faults.push_back({kind, m.count[kind] + nth, value, false});
}

void corvane_sim_fail_all(enum corvane_sim_kind kind, int value)
{
	auto lock = lock_model();
	// Stays in force until changed; 0 switches it off, since take_fault reads 0 as no fault.
	if (kind >= 0 && kind < kKindCount)
		model().fail_all[kind] = value;
}

void corvane_sim_short_read(int nth, int length)
{
	auto lock = lock_model();
	Model &m = model();
	// Length 0 is allowed, but a full report is not, since that would cut nothing.
	if (nth < 1 || length < 0 || length >= kRdsReportLength)
		return;
	// The last field marks it for take_short_read; take_fault passes over it.
	m.faults.push_back({CORVANE_SIM_READ, m.count[CORVANE_SIM_READ] + nth, length, true});
}

size_t corvane_sim_transcript_size(void)
{
	auto lock = lock_model();
	return model().transcript.size();
}

int corvane_sim_transcript_get(size_t index, struct corvane_sim_transfer *out)
{
	auto lock = lock_model();
	const Model &m = model();
	// Index 0 is the oldest transfer kept. The entry is copied out under the lock, because a later
	// transfer may reuse its slot.
	if (index >= m.transcript.size() || !out)
		return -1;
	*out = m.transcript[index];
	return 0;
}

void corvane_sim_transcript_clear(void)
{
	// The transfer counts go on, so faults already queued still strike at the same transfer.
	auto lock = lock_model();
	model().transcript.clear();
}

uint16_t corvane_sim_get_register(int reg)
{
	auto lock = lock_model();
	const Model &m = model();
	// Looks at the first attached stick only. 0 also stands for no stick or a register number out
	// of range, so it cannot be told from a register holding 0.
	if (m.entries.empty() || reg < 0 || reg >= kRegisterCount)
		return 0;
	return m.entries.front()->stick->chip().peek_register(reg);
}

void corvane_sim_set_register(int reg, uint16_t value)
{
	auto lock = lock_model();
	Model &m = model();
	// Does nothing when no stick is attached or the number is out of range.
	if (!m.entries.empty() && reg >= 0 && reg < kRegisterCount)
		m.entries.front()->stick->chip().plant_register(reg, value);
}

int corvane_sim_open_handles(void)
{
	auto lock = lock_model();
	return model().open_handles;
}

int corvane_sim_peak_open_handles(void)
{
	auto lock = lock_model();
	// The highest count since the last reset, which restarts it from the handles still open.
	return model().peak_open_handles;
}

long corvane_sim_live_enumerations(void)
{
	auto lock = lock_model();
	return model().live_enumerations;
}

uint8_t corvane_sim_led_state(void)
{
	auto lock = lock_model();
	const Model &m = model();
	return m.entries.empty() ? 0 : m.entries.front()->stick->chip().led();
}

}  // extern "C"
