# The host binding: the native methods of mervale.rds.input.NativeTunerGroupReader
# live in libcorvane.so beside the driver. It needs only the JDK's headers (the
# JVM that loads the library provides the JNI functions); asking for no
# required component keeps FindJNI from demanding the AWT library, which a
# headless JDK lacks.
find_package(JNI REQUIRED OPTIONAL_COMPONENTS JVM)
target_sources(corvane PRIVATE ${CMAKE_CURRENT_LIST_DIR}/NativeTunerGroupReader.cpp)
target_include_directories(corvane PRIVATE ${JNI_INCLUDE_DIRS})
target_link_libraries(corvane PRIVATE corvane_warnings)
