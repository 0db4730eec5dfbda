# Run after a test program is built: lists its tests and writes the CTest
# entries that run them. A suite of more than MAX_PER_ENTRY tests is split into
# parts of about equal size, named FOLDER:Suite[k/n]; smaller suites that
# follow one another share an entry of at most MAX_PER_ENTRY tests, named
# FOLDER:Suite or FOLDER:SuiteA,SuiteB,... (100 characters at most). The tests of an entry run in one
# process, so the program starts once for them instead of once per test (and
# the tests that can take over one emulator); ctest -j still spreads the
# entries over the cores.
# Variables: EXE, FOLDER, OUT (the file written), WORKDIR, MAX_PER_ENTRY,
# SECONDS_PER_TEST and TEST_BOUND (the entry's time limit: the bound of one
# hung test, which the watchdog ends, and SECONDS_PER_TEST per test in it).
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE rc
                TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()

# Bracket quoting of any text in the written file.
function(quoted out text)
  set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

set(suites)
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  # A comment (the parameter of a row) follows "  #".
  string(REGEX REPLACE " +#.*$" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" key)
    list(APPEND suites "${suite}")
    set(tests_${key})
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    list(APPEND tests_${key} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "# Written by cmake/gtest_suites.cmake from ${EXE}\n")
quoted(qexe "${EXE}")
quoted(qdir "${WORKDIR}")

function(add_entry name filter size)
  math(EXPR timeout "${TEST_BOUND} + ${SECONDS_PER_TEST} * ${size}")
  quoted(qname "${name}")
  quoted(qfilter "--gtest_filter=${filter}")
  string(APPEND script
    "add_test(${qname} ${qexe} ${qfilter})\n"
    "set_tests_properties(${qname} PROPERTIES WORKING_DIRECTORY ${qdir} TIMEOUT ${timeout} LABELS ${FOLDER})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# The small suites waiting for an entry: their names and how many tests.
set(group_names)
set(group_size 0)
macro(flush_group)
  if(group_names)
    string(JOIN "," gname ${group_names})
    set(gfilters ${group_names})
    list(TRANSFORM gfilters APPEND ".*")
    string(JOIN ":" gfilter ${gfilters})
    add_entry("${FOLDER}:${gname}" "${gfilter}" ${group_size})
  endif()
  set(group_names)
  set(group_size 0)
endmacro()

foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  set(tests ${tests_${key}})
  list(LENGTH tests count)
  if(count EQUAL 0)
    continue()
  endif()
  if(count LESS_EQUAL MAX_PER_ENTRY)
    # The entry's name stays readable in ctest's listing: 100 characters at most.
    math(EXPR together "${group_size} + ${count}")
    string(JOIN "," joined ${group_names} "${suite}")
    string(LENGTH "${FOLDER}:${joined}" name_length)
    if(together GREATER MAX_PER_ENTRY OR name_length GREATER 100)
      flush_group()
    endif()
    list(APPEND group_names "${suite}")
    math(EXPR group_size "${group_size} + ${count}")
    continue()
  endif()
  math(EXPR parts "(${count} + ${MAX_PER_ENTRY} - 1) / ${MAX_PER_ENTRY}")
  set(first 0)
  foreach(part RANGE 1 ${parts})
    # Parts of about equal size: this one ends at count * part / parts.
    math(EXPR end "${count} * ${part} / ${parts}")
    math(EXPR size "${end} - ${first}")
    list(SUBLIST tests ${first} ${size} mine)
    list(TRANSFORM mine PREPEND "${suite}.")
    string(JOIN ":" filter ${mine})
    add_entry("${FOLDER}:${suite}[${part}/${parts}]" "${filter}" ${size})
    set(first ${end})
  endforeach()
endforeach()
flush_group()

file(WRITE "${OUT}" "${script}")
