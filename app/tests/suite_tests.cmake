# Run by ctest before the tests start, once per GoogleTest executable that is newer than its list:
# asks the executable for its tests (--gtest_list_tests) and writes one ctest test per test suite
# to TESTS_FILE, named "<LABEL>.<suite>" (two folders may hold suites of one name). A suite runs in one process, so a fixture's set-up (a local chain, a web engine, a
# private X server) is paid once per suite instead of once per test; the suites still run side by
# side under ctest -j.
#
# Inputs: EXECUTABLE, WORKING_DIR, TESTS_FILE, LABEL, PROPERTIES (more test properties, a list),
# PER_TEST_TIMEOUT and MIN_TIMEOUT (seconds), LIST_TIMEOUT (seconds for the listing itself).

execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT ${LIST_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${listing}${errors}")
endif()

# The listing names a suite on a line of its own ("Suite." or "Prefix/Suite/0.  # TypeParam = …")
# and its tests below it, indented by two spaces; only the names are read. Disabled tests are not
# counted; a suite with none enabled gets no ctest test. Parameters may hold any character: those
# that mean something to a CMake list are replaced first.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    else()
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    endif()
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)")
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endif()
endforeach()

# Every value goes out as a bracket argument, so that no character in it means anything to ctest.
function(quoted out)
  set(text "")
  foreach(value IN LISTS ARGN)
    string(APPEND text " [==[${value}]==]")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

quoted(properties ${PROPERTIES})
set(script "")
foreach(suite IN LISTS suites)
  set(count ${count_${suite}})
  if(count EQUAL 0)
    continue()
  endif()
  # Each test keeps its own allowance, so a suite of many quick tests is not cut short; a suite of
  # one or two keeps the minimum a single test had.
  math(EXPR timeout "${count} * ${PER_TEST_TIMEOUT}")
  if(timeout LESS MIN_TIMEOUT)
    set(timeout ${MIN_TIMEOUT})
  endif()
  quoted(command "${EXECUTABLE}" "--gtest_filter=${suite}.*")
  string(APPEND script
    "add_test([==[${LABEL}.${suite}]==]${command})\n"
    "set_tests_properties([==[${LABEL}.${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
    " LABELS [==[${LABEL}]==] TIMEOUT ${timeout} SKIP_RETURN_CODE 77${properties})\n")
endforeach()
file(WRITE "${TESTS_FILE}" "${script}")
