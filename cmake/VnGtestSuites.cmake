# Registers one ctest test per GoogleTest suite of a test program, run with
# --gtest_filter=<suite>.*, so that a suite's cases share one process: one
# start of the program and of the sanitizer runtime, and the servers a
# fixture starts in SetUpTestSuite serve every case instead of being started
# again for each. Used in script mode at ctest time (like gtest_discover_tests
# in PRE_TEST mode):
#   vn_gtest_suites(PROGRAM <exe> OUT <file> LABEL <label> SOURCE_DIR <dir>
#                   BINARY_DIR <dir> [PER_CASE <suite>...] [TAKE_TURNS <suite>...]
#                   [ONE_THREAD <suite>...])
# Suites named in PER_CASE keep one process per case: their cases need a
# fresh process (state that lives once per process), or each starts servers
# of its own and takes seconds, so that they are best run side by side.
# The tests of TAKE_TURNS suites (real-time calls between processes; a
# "Suite.Case" name there marks one case of a PER_CASE suite) hold one lock:
# one of them runs at a time, beside the other tests, each under a time bound
# of 600 s. Only they run at the normal priority; every other test runs at
# nice 5, so that on a busy machine the call that must keep real time gets
# the processors it needs first. A two-client call through the bridge
# (three processes that each code audio and video) needs about 1.4
# processors for as long as it runs: beside seven other tests at the same
# priority on two processors, it got a quarter of that; the bridge's mixer
# then ran at 60 % of real time, its input buffers overflowed, and a client
# heard the other's voice chopped to a fifth of its level.
# The tests of ONE_THREAD suites carry the label one_thread besides their
# own: what they check runs on one thread (a window ticked by hand, a program
# that draws one frame), so that a ThreadSanitizer run has nothing to find in
# them and leaves them out (tools/test.sh).

# How a test is started (the launch words before the program) and its lock
# property: a real-time test at the normal priority, any other at nice 5.
function(vn_gtest_launch launch_var property_var real_time locks)
  if(real_time)
    set(${launch_var} "" PARENT_SCOPE)
  else()
    set(${launch_var} "[==[nice]==] [==[-n]==] [==[5]==] " PARENT_SCOPE)
  endif()
  if(locks STREQUAL "")
    set(${property_var} "" PARENT_SCOPE)
  else()
    set(${property_var} "RESOURCE_LOCK [==[${locks}]==]" PARENT_SCOPE)
  endif()
endfunction()

function(vn_gtest_suites)
  cmake_parse_arguments(S "" "PROGRAM;OUT;LABEL;SOURCE_DIR;BINARY_DIR" "PER_CASE;TAKE_TURNS;ONE_THREAD"
                        ${ARGN})
  execute_process(COMMAND "${S_PROGRAM}" --gtest_list_tests
                  RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                  TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${S_PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(environment
      "ENVIRONMENT [==[VN_SOURCE_DIR=${S_SOURCE_DIR}]==] ENVIRONMENT_MODIFICATION [==[VN_BINARY_DIR=set:${S_BINARY_DIR}]==]")
  set(script "")
  set(suite "")
  set(per_case -1)
  set(cases 0)
  set(suite_turns OFF)
  foreach(line IN LISTS lines ITEMS "")
    # "Suite." or "Prefix/Suite.  # TypeParam = int" starts a suite; its
    # cases follow, indented by two spaces. The empty item ends the last.
    if(line MATCHES "^  ([^ ]+)")
      math(EXPR cases "${cases} + 1")
      if(NOT per_case EQUAL -1)
        set(name "${suite}.${CMAKE_MATCH_1}")
        set(locks "")
        set(case_turns ${suite_turns})
        list(FIND S_TAKE_TURNS "${name}" named)
        if(NOT named EQUAL -1)
          set(case_turns ON)
        endif()
        if(case_turns)
          list(APPEND locks vn_realtime_calls)
        endif()
        if(lanes GREATER 0 AND NOT suite_turns)
          math(EXPR lane "${cases} % ${lanes}")
          list(APPEND locks "${suite}_lane_${lane}")
        endif()
        vn_gtest_launch(launch lock_property ${case_turns} "${locks}")
        string(APPEND script
               "add_test([==[${name}]==] ${launch}[==[${S_PROGRAM}]==] [==[--gtest_filter=${name}]==])\n"
               "set_tests_properties([==[${name}]==] PROPERTIES ${properties} COST ${interop_cost} ${case_timeout} ${lock_property} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
      endif()
      continue()
    endif()
    if(per_case EQUAL -1 AND NOT suite STREQUAL "" AND NOT suite MATCHES "^DISABLED_")
      math(EXPR cost "${cases} * ${interop_cost}")
      set(locks "")
      if(suite_turns)
        set(locks vn_realtime_calls)
      endif()
      vn_gtest_launch(launch lock_property ${suite_turns} "${locks}")
      string(APPEND script
             "add_test([==[${suite}]==] ${launch}[==[${S_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
             "set_tests_properties([==[${suite}]==] PROPERTIES ${properties} COST ${cost} ${case_timeout} ${lock_property})\n")
    endif()
    set(suite "")
    set(cases 0)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(FIND S_PER_CASE "${suite}" per_case)
      set(properties "LABELS [==[${S_LABEL}]==] ${environment}")
      list(FIND S_ONE_THREAD "${suite}" one_thread)
      if(NOT one_thread EQUAL -1)
        set(properties "LABELS [==[${S_LABEL};one_thread]==] ${environment}")
      endif()
      # ctest starts the costliest first (until it has measured them): the
      # cases against real servers take longest, so one started last would
      # hold up the run on its own.
      set(interop_cost 1)
      set(case_timeout "")
      set(lanes 0)
      set(suite_turns OFF)
      list(FIND S_TAKE_TURNS "${suite}" take_turns)
      if(NOT take_turns EQUAL -1)
        set(suite_turns ON)
        # A call between processes waits for its media however slowly a
        # sanitizer build on a loaded two-core machine makes it come (the
        # three-party video call took 150-160 s alone under ThreadSanitizer):
        # its waits bound it, each with its own deadline, not the default.
        set(case_timeout "TIMEOUT 600")
      endif()
      string(TOLOWER "${suite} ${S_LABEL}" names)
      if(names MATCHES "interop|walk")
        set(interop_cost 10)
      endif()
      # A walk case drives a whole desktop, the program under its sanitizer
      # and the local service: on a loaded two-core machine it may need more
      # than the default bound, though every wait inside has its own.
      if(names MATCHES "walk")
        set(case_timeout "TIMEOUT 900")
        # All at once on two cores (fifteen cases) each took up to two
        # minutes, mostly waiting for the CPU for its readings of the screen:
        # at most two run at once, in two lanes (locks the cases take in
        # turn), which end long before the rest of the tests.
        set(lanes 2)
      endif()
    endif()
  endforeach()
  file(WRITE "${S_OUT}" "${script}")
endfunction()
