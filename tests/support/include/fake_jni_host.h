// SPDX-License-Identifier: MIT
// A Java host over the JNI stand-in: one environment and one reader object,
// and the binding's native methods called on them as the Java classes call
// them, for the tests that drive the binding natively. Whoever includes it
// links the binding, whose header declares the methods.
#ifndef CORVANE_FAKE_JNI_HOST_H
#define CORVANE_FAKE_JNI_HOST_H

#include "fake_jni.h"
#include "mervale_rds_input_NativeTunerGroupReader.h"

namespace fake_jni {

class Host {
public:
	jobject self() { return reader.object(); }
	bool open()
	{
		return Java_mervale_rds_input_NativeTunerGroupReader_open(env.env(), self()) == JNI_TRUE;
	}
	jint set_frequency(jint kHz)
	{
		return Java_mervale_rds_input_NativeTunerGroupReader_setFrequency(env.env(), self(), kHz);
	}
	jint read_tuner()
	{
		return Java_mervale_rds_input_NativeTunerGroupReader_readTuner(env.env(), self());
	}

	Env env;
	HostReader reader;
};

}  // namespace fake_jni

#endif  // CORVANE_FAKE_JNI_HOST_H
