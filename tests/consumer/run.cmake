# Builds and runs the consumer project against this build, from scratch each time:
#   cmake -D MODE=package|source -D SOURCE_DIR=... -D BINARY_DIR=... -D WORK_DIR=...
#         -D GENERATOR=... -D CXX_COMPILER=... -P run.cmake
# "package" installs BINARY_DIR into a fresh prefix under WORK_DIR and finds it there; "source"
# adds SOURCE_DIR to the consumer with add_subdirectory.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(consumer_build ${WORK_DIR}/build)
if(MODE STREQUAL "package")
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})
  set(how -DCMAKE_PREFIX_PATH=${prefix})
elseif(MODE STREQUAL "source")
  set(how -DINTEGRATIONS_SOURCE_DIR=${SOURCE_DIR})
else()
  message(FATAL_ERROR "MODE must be package or source, not \"${MODE}\"")
endif()
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${consumer_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Debug ${how})
run(${CMAKE_COMMAND} --build ${consumer_build})
run(${consumer_build}/consumer)
