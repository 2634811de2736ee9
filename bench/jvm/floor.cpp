// SPDX-License-Identifier: MIT
/*
 * floor.cpp - benchmark-only native methods of corvane.bench.FloorReader.
 *
 * readFloor makes exactly the JNI lookups and writes that readTuner makes, in
 * the same order, with constant values and no poll: what readTuner cannot go
 * below while it looks everything up anew on each call. nothing is a native
 * call that does nothing: the price of crossing into native code at all.
 */
#include <jni.h>

namespace {

constexpr jsize kBlockCount = 4;
const jshort kBlocks[kBlockCount] = {0x2205, 0x0408, 0x2048, 0x4620};
const jshort kErrors[kBlockCount] = {0, 0, 0, 0};

}  // namespace

/*
 * Java: int readFloor()   (instance method: writes this.data)
 */
extern "C" JNIEXPORT jint JNICALL Java_corvane_bench_FloorReader_readFloor(JNIEnv *env, jobject self)
{
	jclass reader_class = env->GetObjectClass(self);
	jfieldID data_field = env->GetFieldID(reader_class, "data", "Lmervale/rds/input/TunerData;");
	if (data_field == nullptr)
		return -1;
	jobject data = env->GetObjectField(self, data_field);
	if (data == nullptr)
		return -1;

	jclass data_class = env->GetObjectClass(data);
	jfieldID block = env->GetFieldID(data_class, "block", "[S");
	jfieldID err = env->GetFieldID(data_class, "err", "[S");
	jfieldID group_ready = env->GetFieldID(data_class, "groupReady", "Z");
	jfieldID rds_synchronized = env->GetFieldID(data_class, "rdsSynchronized", "Z");
	jfieldID stereo = env->GetFieldID(data_class, "stereo", "Z");
	jfieldID rssi = env->GetFieldID(data_class, "rssi", "I");
	jfieldID frequency = env->GetFieldID(data_class, "frequency", "I");
	if (frequency == nullptr)  // the host classes are ours: all or none are there
		return -1;

	auto *blocks = static_cast<jshortArray>(env->GetObjectField(data, block));
	env->SetShortArrayRegion(blocks, 0, kBlockCount, kBlocks);
	auto *errors = static_cast<jshortArray>(env->GetObjectField(data, err));
	env->SetShortArrayRegion(errors, 0, kBlockCount, kErrors);
	env->SetBooleanField(data, group_ready, JNI_TRUE);
	env->SetBooleanField(data, rds_synchronized, JNI_TRUE);
	env->SetBooleanField(data, stereo, JNI_TRUE);
	env->SetIntField(data, rssi, 45 * 873);
	env->SetIntField(data, frequency, 93400);
	return 0;
}

/*
 * Java: int nothing()   (instance method)
 */
extern "C" JNIEXPORT jint JNICALL Java_corvane_bench_FloorReader_nothing(JNIEnv *, jobject)
{
	return 0;
}
