/* SPDX-License-Identifier: MIT */
/* The JNI platform types for 64-bit Windows, for the cross build, whose JDK
   ships only the Linux ones: with those, the native methods would not be
   exported from the DLL and a JVM would never find them. jint is long, as
   the Windows JDK has it, so that the binding's prototypes are the ones a
   Windows JVM calls. */
#ifndef CORVANE_JNI_MD_H
#define CORVANE_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif
