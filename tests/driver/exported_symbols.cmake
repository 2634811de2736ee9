# SPDX-License-Identifier: MIT
# Fails when the library exports anything of ours besides the driver's
# public operations and the JNI functions: libcorvane.so by nm, and
# libcorvane.dll by its export table, which must hold every one of them, as
# a Windows JVM finds a native method only there.
set(allowed
  corvane_open corvane_start corvane_set_freq corvane_get_freq corvane_start_seek
  corvane_read_rds corvane_set_led_state corvane_get_scratch_page_versions)
set(native_methods
  Java_mervale_rds_input_NativeTunerGroupReader_open
  Java_mervale_rds_input_NativeTunerGroupReader_setFrequency
  Java_mervale_rds_input_NativeTunerGroupReader_seek
  Java_mervale_rds_input_NativeTunerGroupReader_readTuner
  Java_mervale_rds_input_NativeTunerGroupReader_getDeviceName)
list(APPEND allowed ${native_methods})

if(LIBRARY MATCHES "\\.dll$")
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${table}")
  set(exports "")
  set(in_table FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_table TRUE)
    elseif(in_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    elseif(in_table)
      set(in_table FALSE)
    endif()
  endforeach()
  set(expected ${allowed})
  if(NOT JNI)
    list(REMOVE_ITEM expected ${native_methods})
  endif()
  list(SORT exports)
  list(SORT expected)
  if(NOT exports STREQUAL expected)
    message(FATAL_ERROR "${LIBRARY} exports\n  ${exports}\nnot exactly\n  ${expected}")
  endif()
  list(LENGTH exports n)
  message(STATUS "${LIBRARY} exports exactly the ${n} expected functions")
  return()
endif()

execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(found_public 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    set(name "${CMAKE_MATCH_2}")
    list(FIND allowed "${name}" at)
    if(at GREATER -1)
      math(EXPR found_public "${found_public} + 1")
    elseif(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
      message(SEND_ERROR "unexpected exported symbol: ${name}")
    endif()
  endif()
endforeach()
if(found_public LESS 8)
  message(FATAL_ERROR "only ${found_public} of the public operations are exported")
endif()
