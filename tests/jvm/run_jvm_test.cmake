# SPDX-License-Identifier: MIT
# Runs one JVM test with the JVM's JNI checker on. Fails on a non-zero exit,
# on any line the JVM prints with "WARNING" (the checker's warnings), and
# when EXPECT is given and the output does not match it.
#   -DJAVA=java -DCLASSPATH=a.jar:b.jar -DLIBRARY_PATH=dir:dir -DMAIN=class
#   [-DPRELOAD=libcorvane_sim.so] [-DSIM_CONFIG=file] [-DPROPERTIES=-Dk=v;...]
#   [-DJVM_OPTIONS=-X...;...] [-DENV=NAME=value;...] [-DEXPECT=regex]
# The simulator's variables are set for java alone, never for this script.
set(env CORVANE_SIM_PACE=fast)
set(unset --unset=LD_PRELOAD --unset=CORVANE_SIM_CONFIG)
if(PRELOAD)
  list(APPEND env LD_PRELOAD=${PRELOAD})
endif()
if(SIM_CONFIG)
  list(APPEND env CORVANE_SIM_CONFIG=${SIM_CONFIG})
endif()
if(ENV)
  list(APPEND env ${ENV})
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${unset} ${env}
    ${JAVA} -Xcheck:jni ${JVM_OPTIONS} -Djava.library.path=${LIBRARY_PATH} ${PROPERTIES}
    -cp ${CLASSPATH} ${MAIN}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
message("${output}")

if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${MAIN} exited with ${rc}")
endif()
string(REGEX MATCHALL "[^\n]*WARNING[^\n]*" warnings "${output}")
if(warnings)
  message(FATAL_ERROR "the JVM printed warnings:\n${warnings}")
endif()
if(DEFINED EXPECT AND NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "the output does not show: ${EXPECT}")
endif()
