// SPDX-License-Identifier: MIT
/*
 * The native methods of mervale.rds.input.NativeTunerGroupReader, as javac -h
 * writes them from host/java. The binding and its tests are compiled against
 * this copy where no Java compiler is at hand (the sanitizer build); with one,
 * against javac's own header, and the build fails when the two differ.
 */
#ifndef _Included_mervale_rds_input_NativeTunerGroupReader
#define _Included_mervale_rds_input_NativeTunerGroupReader

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/* boolean open() */
JNIEXPORT jboolean JNICALL Java_mervale_rds_input_NativeTunerGroupReader_open
  (JNIEnv *, jobject);

/* int setFrequency(int kHz) */
JNIEXPORT jint JNICALL Java_mervale_rds_input_NativeTunerGroupReader_setFrequency
  (JNIEnv *, jobject, jint);

/* boolean seek(boolean up) */
JNIEXPORT jboolean JNICALL Java_mervale_rds_input_NativeTunerGroupReader_seek
  (JNIEnv *, jobject, jboolean);

/* int readTuner() */
JNIEXPORT jint JNICALL Java_mervale_rds_input_NativeTunerGroupReader_readTuner
  (JNIEnv *, jobject);

/* String getDeviceName() */
JNIEXPORT jstring JNICALL Java_mervale_rds_input_NativeTunerGroupReader_getDeviceName
  (JNIEnv *, jobject);

#ifdef __cplusplus
}
#endif
#endif
