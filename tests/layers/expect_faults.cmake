cmake_minimum_required(VERSION 3.25)
# Runs check.cmake on the fixture tree, which breaks each rule once, and
# fails unless the check fails naming every fault (and nothing in order).
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${FIXTURE} -P ${CHECK}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the layers:\n${out}${err}")
endif()
foreach(expected
    "base/low.h: base may not include ui/high.h"
    "base/widgets.h: base uses no Qt, but includes <QWidget>"
    "tts/window.cpp: tts may not include ocr/window.h"
    "tts/window.cpp: \"high.h\" names no folder")
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing fault \"${expected}\" in:\n${err}")
  endif()
endforeach()
foreach(allowed "ui/high.h:" "ocr/window.h:")
  string(FIND "${err}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "a permitted include was reported (${allowed}):\n${err}")
  endif()
endforeach()
