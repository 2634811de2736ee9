// SPDX-License-Identifier: MIT
/*
 * NativeTunerGroupReader.cpp - the native methods of the Java host class
 * mervale.rds.input.NativeTunerGroupReader.
 *
 * The binding holds one receiver record for the whole process and passes the
 * driver's result codes on unchanged (or as a boolean). Every class and field
 * is looked up anew on each call: nothing JNI hands out is kept between calls.
 *
 * The four methods other than readTuner may be declared static or not by the
 * host: their second JNI argument (the reader object or its class) is unused.
 *
 * A host that breaks the contract (no `data` field, a missing or mistyped
 * field, an array shorter than four) gets the JVM's pending exception back at
 * once; no further JNI function is called while it is pending.
 *
 * The host calls one method at a time. One that does not (a reconnect button
 * that calls open while a reader thread waits in readTuner, a tune from
 * another thread) must still not crash the JVM, and hidapi does not promise
 * that two threads may use one handle at once: so the methods take turns on
 * the record in dev, and readTuner waits for its report in short slices,
 * letting any call that is waiting have its turn between them.
 */
#include "mervale_rds_input_NativeTunerGroupReader.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "corvane.h"
#include "corvane_internal.h"

// The open receiver; null until an open found and opened one. Used and
// replaced only in a turn (below).
static corvane_device *dev = nullptr;

namespace {

// The fixed power-up of open: the host cannot choose these.
constexpr int32_t kReceiverIndex = 0;  // the first supported receiver listed

// seek always lets the chip wrap around at the band edges and go on.
constexpr int32_t kSeekWrap = 1;

// The host's rssi is the chip's 0..255 times this, neither limited nor
// divided: the host contract fixes the factor, and a host's signal
// thresholds are set on that scale (0 to 255 * 873 = 222615), so it must not
// follow the chip's range.
constexpr jint kRssiScale = 873;

// block and err carry blocks A to D; elements from 4 on are the host's.
constexpr jsize kBlockCount = 4;

constexpr char kDeviceName[] = "Corvane";
constexpr char kTunerDataSignature[] = "Lmervale/rds/input/TunerData;";
constexpr char kShortArraySignature[] = "[S";
constexpr char kBooleanSignature[] = "Z";
constexpr char kIntSignature[] = "I";

// The poll filled the whole reading for these results only.
bool reading_filled(int32_t result)
{
	return result == 0 || result == CORVANE_RDS_NOT_READY || result == CORVANE_RDS_REPEAT;
}

// A null reference would crash the JVM inside JNI, so the binding raises the
// NullPointerException that the same access gives in Java code.
void throw_null(JNIEnv *env, const char *message)
{
	jclass npe = env->FindClass("java/lang/NullPointerException");
	if (npe != nullptr)
		env->ThrowNew(npe, message);
	// FindClass failing leaves its own exception pending, which does as well.
}

// Field IDs of TunerData, looked up on the object's run-time class.
struct TunerDataFields {
	jfieldID block;
	jfieldID err;
	jfieldID group_ready;
	jfieldID rds_synchronized;
	jfieldID stereo;
	jfieldID rssi;
	jfieldID frequency;
};

// False with NoSuchFieldError pending as soon as one field is missing.
bool find_fields(JNIEnv *env, jobject data, TunerDataFields *fields)
{
	jclass cls = env->GetObjectClass(data);
	struct {
		jfieldID *id;
		const char *name;
		const char *signature;
	} const wanted[] = {
		{&fields->block, "block", kShortArraySignature},
		{&fields->err, "err", kShortArraySignature},
		{&fields->group_ready, "groupReady", kBooleanSignature},
		{&fields->rds_synchronized, "rdsSynchronized", kBooleanSignature},
		{&fields->stereo, "stereo", kBooleanSignature},
		{&fields->rssi, "rssi", kIntSignature},
		{&fields->frequency, "frequency", kIntSignature},
	};
	for (const auto &field : wanted) {
		*field.id = env->GetFieldID(cls, field.name, field.signature);
		if (*field.id == nullptr)
			return false;
	}
	return true;
}

// Writes elements 0 to 3 of the short array in `field`; false with an
// exception pending when the array is null or shorter than four.
bool write_four_shorts(JNIEnv *env, jobject data, jfieldID field, const jshort (&values)[kBlockCount],
		       const char *null_message)
{
	auto *array = static_cast<jshortArray>(env->GetObjectField(data, field));
	if (array == nullptr) {
		throw_null(env, null_message);
		return false;
	}
	env->SetShortArrayRegion(array, 0, kBlockCount, values);
	return env->ExceptionCheck() == JNI_FALSE;  // ArrayIndexOutOfBoundsException
}

// ---- Calls from several threads -------------------------------------------

// How long readTuner waits in hidapi at a stretch. A tune, seek or open that
// comes meanwhile waits at most this long for the reader to give way; a
// report that arrives is returned at once whatever the slice.
constexpr int32_t kReadSlice_ms = 10;

// Turns on dev, the handle in it, the register shadow and the memory of the
// last group: one call at a time, in the order they came (a plain mutex
// would let a reader that gives way take it straight back).
class Turns {
public:
	void take()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		const uint64_t mine = next_++;
		changed_.wait(lock, [&] { return serving_ == mine; });
	}

	void pass()
	{
		{
			const std::lock_guard<std::mutex> lock(mutex_);
			serving_++;
		}
		changed_.notify_all();
	}

	// In a turn: lets every call already waiting go first, if any.
	void give_way()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		if (next_ == serving_ + 1)
			return;
		const uint64_t mine = next_++;
		serving_++;
		changed_.notify_all();
		changed_.wait(lock, [&] { return serving_ == mine; });
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	uint64_t next_ = 0;     // the ticket the next caller draws
	uint64_t serving_ = 0;  // the ticket whose turn it is
};

Turns g_turns;

// A turn for the scope.
class Turn {
public:
	Turn() { g_turns.take(); }
	~Turn() { g_turns.pass(); }
	Turn(const Turn &) = delete;
	Turn &operator=(const Turn &) = delete;
};

// Makes `opened` the record in dev and closes the one it replaces: every
// call finds dev anew in its turn, so none holds the old one any longer.
void publish(corvane_device *opened)
{
	corvane_device *replaced = nullptr;
	{
		const Turn turn;
		replaced = dev;
		dev = opened;
	}
	corvane_close(replaced);
}

// corvane_read_rds on the record in dev, waiting in slices. Between them an
// open may replace dev: the wait goes on on the new record.
int32_t poll(corvane_reading *reading)
{
	uint8_t report[CORVANE_RDS_REPORT_LENGTH];
	const Turn turn;
	int32_t result = corvane_wait_rds_report(dev, report, kReadSlice_ms);
	while (result == CORVANE_WAIT_TIMED_OUT) {
		g_turns.give_way();
		result = corvane_wait_rds_report(dev, report, kReadSlice_ms);
	}
	if (result == 0)
		result = corvane_take_rds_report(dev, report, reading);
	return result;
}

}  // namespace

/*
 * Java: boolean open()   (static or not)
 * Opens the first supported receiver and powers it up. The new record is
 * powered up before it goes into dev, so no other call sees it half done; it
 * goes into dev even if the power-up fails. A failed open keeps the old one.
 */
extern "C" JNIEXPORT jboolean JNICALL Java_mervale_rds_input_NativeTunerGroupReader_open(JNIEnv *, jobject)
{
	corvane_device *opened = nullptr;
	if (corvane_open(&opened, kReceiverIndex) != 0)
		return JNI_FALSE;
	const int32_t started = corvane_start(opened, CORVANE_SPACE_100KHZ, CORVANE_BAND_87500_TO_108000_KHZ,
					      CORVANE_DE_EMPHASIS_50US);
	publish(opened);
	return started == 0 ? JNI_TRUE : JNI_FALSE;
}

/*
 * Java: String getDeviceName()   (static or not)
 * The kind of receiver, whether or not one is open.
 */
extern "C" JNIEXPORT jstring JNICALL Java_mervale_rds_input_NativeTunerGroupReader_getDeviceName(JNIEnv *env,
												 jobject)
{
	return env->NewStringUTF(kDeviceName);
}

/*
 * Java: int setFrequency(int kHz)   (static or not)
 * The frequency the receiver reports once the tune is over, or the driver's
 * negative code: a failed tune, no open receiver, or one never powered up.
 */
extern "C" JNIEXPORT jint JNICALL Java_mervale_rds_input_NativeTunerGroupReader_setFrequency(JNIEnv *,
											     jobject,
											     jint kHz)
{
	const Turn turn;  // no open replaces dev meanwhile
	const int32_t result = corvane_set_freq(dev, kHz);
	if (result < 0)
		return result;
	// A failed read-back still stores the last channel the shadow holds.
	int32_t tuned_kHz = 0;
	(void)corvane_get_freq(dev, &tuned_kHz);
	return tuned_kHz;
}

/*
 * Java: boolean seek(boolean up)   (static or not)
 * Starts a seek with wrap-around and returns at once; a later readTuner ends it.
 */
extern "C" JNIEXPORT jboolean JNICALL Java_mervale_rds_input_NativeTunerGroupReader_seek(JNIEnv *, jobject,
											 jboolean up)
{
	const int32_t direction = up;  // jboolean is unsigned: 1 up, 0 down
	const Turn turn;
	return corvane_start_seek(dev, kSeekWrap, direction) == 0 ? JNI_TRUE : JNI_FALSE;
}

/*
 * Java: int readTuner()   (instance method: writes this.data)
 * Waits for the receiver's next report and copies it into the TunerData in
 * `data`. groupReady is true exactly for result 0. When the poll could not
 * fill a reading (a failed or short read, no open receiver) only groupReady
 * is written, false, and every other field keeps its value.
 */
extern "C" JNIEXPORT jint JNICALL Java_mervale_rds_input_NativeTunerGroupReader_readTuner(JNIEnv *env,
											  jobject self)
{
	corvane_reading reading{};
	const int32_t result = poll(&reading);

	jclass reader_class = env->GetObjectClass(self);
	jfieldID data_field = env->GetFieldID(reader_class, "data", kTunerDataSignature);
	if (data_field == nullptr)
		return result;
	jobject data = env->GetObjectField(self, data_field);
	if (data == nullptr) {
		throw_null(env, "NativeTunerGroupReader.data is null");
		return result;
	}
	TunerDataFields fields{};
	if (!find_fields(env, data, &fields))
		return result;

	const jboolean group_ready = result == 0 ? JNI_TRUE : JNI_FALSE;
	if (!reading_filled(result)) {
		env->SetBooleanField(data, fields.group_ready, group_ready);
		return result;
	}

	jshort blocks[kBlockCount];
	jshort errors[kBlockCount];
	for (jsize i = 0; i < kBlockCount; i++) {
		blocks[i] = static_cast<jshort>(reading.block[i]);  // the 16 bits, 0xFFFF as -1
		errors[i] = reading.err[i];
	}
	if (!write_four_shorts(env, data, fields.block, blocks, "TunerData.block is null"))
		return result;
	if (!write_four_shorts(env, data, fields.err, errors, "TunerData.err is null"))
		return result;
	env->SetBooleanField(data, fields.group_ready, group_ready);
	env->SetBooleanField(data, fields.rds_synchronized, reading.rds_synchronized ? JNI_TRUE : JNI_FALSE);
	env->SetBooleanField(data, fields.stereo, reading.stereo ? JNI_TRUE : JNI_FALSE);
	env->SetIntField(data, fields.rssi, static_cast<jint>(reading.rssi) * kRssiScale);
	env->SetIntField(data, fields.frequency, reading.frequency);
	return result;
}
