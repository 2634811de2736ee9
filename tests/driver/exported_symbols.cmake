# SPDX-License-Identifier: MIT
# Fails when libcorvane.so exports anything of ours besides the driver's
# public operations and the JNI functions.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(allowed
  corvane_open corvane_start corvane_set_freq corvane_get_freq corvane_start_seek
  corvane_read_rds corvane_set_led_state corvane_get_scratch_page_versions
  Java_mervale_rds_input_NativeTunerGroupReader_open
  Java_mervale_rds_input_NativeTunerGroupReader_setFrequency
  Java_mervale_rds_input_NativeTunerGroupReader_seek
  Java_mervale_rds_input_NativeTunerGroupReader_readTuner
  Java_mervale_rds_input_NativeTunerGroupReader_getDeviceName)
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
