# cmake -DOBJDUMP=... -DPROGRAM=kasamon.exe -DLIST=windows7_imports.txt -P windows7_imports.cmake
#
# Fails unless every function the program imports, from every DLL, is in the list of what Windows 7 SP1
# offers, and unless its headers let Windows 7 (6.1) load it. The imports as objdump -p reads them from the
# program's import table; a function imported by number (no name) is never in the list.
cmake_minimum_required(VERSION 3.25)

foreach(input OBJDUMP PROGRAM LIST)
  if(NOT ${input})
    message(FATAL_ERROR "windows7_imports: ${input} is not given")
  endif()
endforeach()

# The list: "DLL function minimum", DLL names in any case.
file(STRINGS ${LIST} lines REGEX "^[^#]")
set(offered)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([^ ]+) +([^ ]+)" pair "${line}")
  string(TOLOWER "${CMAKE_MATCH_1}" dll)
  list(APPEND offered "${dll}:${CMAKE_MATCH_2}")
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windows7_imports: ${OBJDUMP} -p ${PROGRAM} failed (${status})")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" dump "${dump}")

set(missing)
set(count 0)
set(in_imports FALSE)
set(dll "")
foreach(line IN LISTS dump)
  if(line MATCHES "^(Major|Minor)(OSystem|Subsystem)Version\t+([0-9]+)")
    set(${CMAKE_MATCH_1}${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  elseif(line MATCHES "^The Import Tables")
    set(in_imports TRUE)
  elseif(in_imports AND line MATCHES "^[A-Z]")
    set(in_imports FALSE)  # the next part of the dump
  elseif(in_imports AND line MATCHES "^\tDLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
  elseif(in_imports AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +(.+)$")
    math(EXPR count "${count} + 1")
    set(function "${CMAKE_MATCH_1}")
    if(NOT "${dll}:${function}" IN_LIST offered)
      list(APPEND missing "${dll} ${function}")
    endif()
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "windows7_imports: no import read from ${PROGRAM}")
endif()
foreach(part OSystem Subsystem)
  if(NOT DEFINED Major${part} OR Major${part} GREATER 6 OR (Major${part} EQUAL 6 AND Minor${part} GREATER 1))
    message(FATAL_ERROR "windows7_imports: the program asks for Windows ${Major${part}}.${Minor${part}} "
                        "(${part}Version), more than Windows 7's 6.1")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " shown)
  message(FATAL_ERROR "windows7_imports: imports that Windows 7 SP1 does not offer, or not listed in ${LIST}:\n"
                      "  ${shown}")
endif()
message(STATUS "windows7_imports: ${count} imports, all offered by Windows 7 SP1")
