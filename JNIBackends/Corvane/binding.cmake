# The host binding: the native methods of mervale.rds.input.NativeTunerGroupReader
# live in libcorvane.so beside the driver. Compiled once, like the driver, and
# linked also into the binding's tests; it carries the JDK's headers.
add_library(corvane_binding OBJECT ${CMAKE_CURRENT_LIST_DIR}/NativeTunerGroupReader.cpp)
target_include_directories(corvane_binding PUBLIC ${JNI_INCLUDE_DIRS})
target_link_libraries(corvane_binding PRIVATE corvane_driver corvane_warnings)
target_link_libraries(corvane PRIVATE corvane_binding)
