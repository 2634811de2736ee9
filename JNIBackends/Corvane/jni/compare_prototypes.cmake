# SPDX-License-Identifier: MIT
# Fails when two JNI headers do not declare the same native methods with the
# same types: cmake -DCHECKED_IN=<header> -DGENERATED=<header> -P this file.
# Only the declarations count, so javac's comments and layout may change.
cmake_minimum_required(VERSION 3.21)

function(corvane_jni_prototypes header variable)
  file(READ ${header} text)
  string(REGEX MATCHALL "JNIEXPORT[^;]*" declarations "${text}")
  set(prototypes "")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "[ \t\r\n]+" " " declaration "${declaration}")
    string(REPLACE " (" "(" declaration "${declaration}")
    list(APPEND prototypes "${declaration}")
  endforeach()
  list(SORT prototypes)
  set(${variable} "${prototypes}" PARENT_SCOPE)
endfunction()

corvane_jni_prototypes(${CHECKED_IN} checked_in)
corvane_jni_prototypes(${GENERATED} generated)
if(NOT checked_in STREQUAL generated)
  list(JOIN generated "\n  " generated_lines)
  list(JOIN checked_in "\n  " checked_in_lines)
  message(FATAL_ERROR "${CHECKED_IN} no longer matches the Java class's native methods.\n"
    "javac -h declares (${GENERATED}):\n  ${generated_lines}\n"
    "the copy declares:\n  ${checked_in_lines}\n"
    "Change the copy (and the binding) to match.")
endif()
