# SPDX-License-Identifier: MIT
# The host binding: the native methods of mervale.rds.input.NativeTunerGroupReader
# live in libcorvane.so beside the driver. Compiled once, like the driver, and
# linked also into the binding's tests; it carries the JDK's headers.
add_library(corvane_binding OBJECT ${CMAKE_CURRENT_LIST_DIR}/NativeTunerGroupReader.cpp)
target_link_libraries(corvane_binding PUBLIC corvane_jni_prototypes PRIVATE corvane_driver corvane_warnings)
# A native method whose name or types drift from the Java class would
# otherwise compile as a new function that the JVM never finds.
target_compile_options(corvane_binding PRIVATE -Wmissing-declarations)
target_link_libraries(corvane PRIVATE corvane_binding)

# The methods' prototypes, for the binding and for whoever calls them
# natively (its tests): javac's header from the Java class when there is a
# Java compiler (host/ makes it), the checked-in copy otherwise. The copy is
# checked against javac's on every such build, so that the build without
# Java (the sanitizer build) compiles against the same prototypes.
add_library(corvane_jni_prototypes INTERFACE)
target_include_directories(corvane_jni_prototypes INTERFACE ${JNI_INCLUDE_DIRS})
if(CORVANE_JAVA)
  target_link_libraries(corvane_jni_prototypes INTERFACE corvane_host_native)
  get_filename_component(corvane_jni_copy
    ${CMAKE_CURRENT_LIST_DIR}/jni/mervale_rds_input_NativeTunerGroupReader.h ABSOLUTE)
  add_custom_target(corvane_jni_prototypes_check
    COMMAND ${CMAKE_COMMAND} -DCHECKED_IN=${corvane_jni_copy}
      -DGENERATED=$<TARGET_PROPERTY:corvane_host_native,NATIVE_HEADERS_DIRECTORY>/mervale_rds_input_NativeTunerGroupReader.h
      -P ${CMAKE_CURRENT_LIST_DIR}/jni/compare_prototypes.cmake
    COMMENT "Checking the binding's prototypes against javac's header"
    VERBATIM)
  add_dependencies(corvane_jni_prototypes_check corvane_host)
  add_dependencies(corvane_binding corvane_jni_prototypes_check)
else()
  target_include_directories(corvane_jni_prototypes INTERFACE ${CMAKE_CURRENT_LIST_DIR}/jni)
endif()
