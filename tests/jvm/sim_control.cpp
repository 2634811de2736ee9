// SPDX-License-Identifier: MIT
/*
 * sim_control.cpp - the simulated receiver's control functions for the JVM
 * tests (class corvane.jvmtest.Sim). Test-only.
 *
 * The test JVM runs with libcorvane_sim.so preloaded; this library links the
 * same libcorvane_sim.so, so the dynamic loader hands it the preloaded copy
 * and these calls reach the very receiver libcorvane.so talks to.
 */
#include <jni.h>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "corvane_sim.h"
#include "corvane_test_stdout.h"

namespace {

constexpr size_t kErrorLength = 512;

corvane_sim_kind kind_of(jint kind)
{
	return static_cast<corvane_sim_kind>(kind);
}

// False when the transfer does not exist; an IndexOutOfBoundsException is then pending.
bool transfer_at(JNIEnv *env, jint index, corvane_sim_transfer *out)
{
	if (index >= 0 && corvane_sim_transcript_get(static_cast<size_t>(index), out) == 0)
		return true;
	jclass ioobe = env->FindClass("java/lang/IndexOutOfBoundsException");
	if (ioobe != nullptr)
		env->ThrowNew(ioobe, ("no transfer " + std::to_string(index)).c_str());
	return false;
}

// The capture of the library's output, while there is one.
std::unique_ptr<corvane_test::StdoutCapture> capture;

void throw_state(JNIEnv *env, const char *message)
{
	jclass ise = env->FindClass("java/lang/IllegalStateException");
	if (ise != nullptr)
		env->ThrowNew(ise, message);
}

}  // namespace

// Java: static void reset()
extern "C" JNIEXPORT void JNICALL Java_corvane_jvmtest_Sim_reset(JNIEnv *, jclass)
{
	corvane_sim_reset();
}

// Java: static String configure(String text, String origin)   null, or the error
extern "C" JNIEXPORT jstring JNICALL Java_corvane_jvmtest_Sim_configure(JNIEnv *env, jclass, jstring text,
									jstring origin)
{
	const char *text_chars = env->GetStringUTFChars(text, nullptr);
	if (text_chars == nullptr)
		return nullptr;
	const char *origin_chars = origin != nullptr ? env->GetStringUTFChars(origin, nullptr) : nullptr;
	char error[kErrorLength] = "";
	const int rc = corvane_sim_configure(text_chars, origin_chars, error, sizeof error);
	if (origin_chars != nullptr)
		env->ReleaseStringUTFChars(origin, origin_chars);
	env->ReleaseStringUTFChars(text, text_chars);
	return rc == 0 ? nullptr : env->NewStringUTF(error);
}

// Java: static void failNth(int kind, int nth, int value)
extern "C" JNIEXPORT void JNICALL Java_corvane_jvmtest_Sim_failNth(JNIEnv *, jclass, jint kind, jint nth,
								   jint value)
{
	corvane_sim_fail_nth(kind_of(kind), nth, value);
}

// Java: static void failAll(int kind, int value)
extern "C" JNIEXPORT void JNICALL Java_corvane_jvmtest_Sim_failAll(JNIEnv *, jclass, jint kind, jint value)
{
	corvane_sim_fail_all(kind_of(kind), value);
}

// Java: static void shortRead(int nth, int length)
extern "C" JNIEXPORT void JNICALL Java_corvane_jvmtest_Sim_shortRead(JNIEnv *, jclass, jint nth, jint length)
{
	corvane_sim_short_read(nth, length);
}

// Java: static void clearTranscript()
extern "C" JNIEXPORT void JNICALL Java_corvane_jvmtest_Sim_clearTranscript(JNIEnv *, jclass)
{
	corvane_sim_transcript_clear();
}

// Java: static int transcriptSize()
extern "C" JNIEXPORT jint JNICALL Java_corvane_jvmtest_Sim_transcriptSize(JNIEnv *, jclass)
{
	return static_cast<jint>(corvane_sim_transcript_size());
}

// Java: static int transcriptKind(int index)
extern "C" JNIEXPORT jint JNICALL Java_corvane_jvmtest_Sim_transcriptKind(JNIEnv *env, jclass, jint index)
{
	corvane_sim_transfer transfer{};
	return transfer_at(env, index, &transfer) ? transfer.kind : -1;
}

// Java: static int transcriptResult(int index)
extern "C" JNIEXPORT jint JNICALL Java_corvane_jvmtest_Sim_transcriptResult(JNIEnv *env, jclass, jint index)
{
	corvane_sim_transfer transfer{};
	return transfer_at(env, index, &transfer) ? transfer.result : 0;
}

// Java: static byte[] transcriptSent(int index)   the buffer as passed in
extern "C" JNIEXPORT jbyteArray JNICALL Java_corvane_jvmtest_Sim_transcriptSent(JNIEnv *env, jclass,
										jint index)
{
	corvane_sim_transfer transfer{};
	if (!transfer_at(env, index, &transfer))
		return nullptr;
	const size_t kept =
		transfer.length < CORVANE_SIM_REPORT_MAX ? transfer.length : CORVANE_SIM_REPORT_MAX;
	const auto length = static_cast<jsize>(kept);
	jbyteArray bytes = env->NewByteArray(length);
	if (bytes == nullptr)
		return nullptr;
	env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte *>(transfer.sent));
	return bytes;
}

// Java: static int register(int reg)
extern "C" JNIEXPORT jint JNICALL Java_corvane_jvmtest_Sim_register(JNIEnv *, jclass, jint reg)
{
	return corvane_sim_get_register(reg);
}

// Java: static void setRegister(int reg, int value)
extern "C" JNIEXPORT void JNICALL Java_corvane_jvmtest_Sim_setRegister(JNIEnv *, jclass, jint reg, jint value)
{
	corvane_sim_set_register(reg, static_cast<uint16_t>(value));
}

// Java: static void flushNativeOutput()   the library's printf lines, before Java's own
extern "C" JNIEXPORT void JNICALL Java_corvane_jvmtest_Sim_flushNativeOutput(JNIEnv *, jclass)
{
	std::fflush(stdout);
}

// Java: static int openHandles()   hid_open minus hid_close
extern "C" JNIEXPORT jint JNICALL Java_corvane_jvmtest_Sim_openHandles(JNIEnv *, jclass)
{
	return corvane_sim_open_handles();
}

// Java: static int peakOpenHandles()   the most open at once since the last reset
extern "C" JNIEXPORT jint JNICALL Java_corvane_jvmtest_Sim_peakOpenHandles(JNIEnv *, jclass)
{
	return corvane_sim_peak_open_handles();
}

// Java: static long liveEnumerations()   hid_enumerate lists not yet freed
extern "C" JNIEXPORT jlong JNICALL Java_corvane_jvmtest_Sim_liveEnumerations(JNIEnv *, jclass)
{
	return static_cast<jlong>(corvane_sim_live_enumerations());
}

// Java: static long heapInUse()   bytes malloc has handed out and not got back, all arenas
extern "C" JNIEXPORT jlong JNICALL Java_corvane_jvmtest_Sim_heapInUse(JNIEnv *, jclass)
{
	return static_cast<jlong>(mallinfo2().uordblks);
}

// Java: static void captureStdout()   fd 1 into a file until endCapture
extern "C" JNIEXPORT void JNICALL Java_corvane_jvmtest_Sim_captureStdout(JNIEnv *env, jclass)
{
	if (capture) {
		throw_state(env, "standard output is already captured");
		return;
	}
	try {
		capture = std::make_unique<corvane_test::StdoutCapture>();
	} catch (const std::runtime_error &) {
		throw_state(env, "cannot redirect standard output");
	}
}

// Java: static byte[] endCapture()   everything written to fd 1 since captureStdout
extern "C" JNIEXPORT jbyteArray JNICALL Java_corvane_jvmtest_Sim_endCapture(JNIEnv *env, jclass)
{
	if (!capture) {
		throw_state(env, "standard output is not captured");
		return nullptr;
	}
	const std::string text = capture->text();
	capture.reset();

	const auto length = static_cast<jsize>(text.size());
	jbyteArray bytes = env->NewByteArray(length);
	if (bytes != nullptr)
		env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte *>(text.data()));
	return bytes;
}
