# Registers one ctest test per GoogleTest suite of a test program, run with
# --gtest_filter=<suite>.*, so that a suite's cases share one process: one
# start of the program and of the sanitizer runtime, and the servers a
# fixture starts in SetUpTestSuite serve every case instead of being started
# again for each. Used in script mode at ctest time (like gtest_discover_tests
# in PRE_TEST mode):
#   vn_gtest_suites(PROGRAM <exe> OUT <file> LABEL <label> SOURCE_DIR <dir>
#                   BINARY_DIR <dir> [PER_CASE <suite>...])
# Suites named in PER_CASE keep one process per case: their cases need a
# fresh process (state that lives once per process).

function(vn_gtest_suites)
  cmake_parse_arguments(S "" "PROGRAM;OUT;LABEL;SOURCE_DIR;BINARY_DIR" "PER_CASE" ${ARGN})
  execute_process(COMMAND "${S_PROGRAM}" --gtest_list_tests
                  RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                  TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${S_PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(properties
      "LABELS [==[${S_LABEL}]==] ENVIRONMENT [==[VN_SOURCE_DIR=${S_SOURCE_DIR}]==] ENVIRONMENT_MODIFICATION [==[VN_BINARY_DIR=set:${S_BINARY_DIR}]==]")
  set(script "")
  set(per_case -1)
  foreach(line IN LISTS lines)
    # "Suite." or "Prefix/Suite.  # TypeParam = int" starts a suite; its
    # cases follow, indented by two spaces.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(FIND S_PER_CASE "${suite}" per_case)
      if(per_case EQUAL -1 AND NOT suite MATCHES "^DISABLED_")
        string(APPEND script
               "add_test([==[${suite}]==] [==[${S_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
               "set_tests_properties([==[${suite}]==] PROPERTIES ${properties})\n")
      endif()
    elseif(NOT per_case EQUAL -1 AND line MATCHES "^  ([^ ]+)")
      set(name "${suite}.${CMAKE_MATCH_1}")
      string(APPEND script
             "add_test([==[${name}]==] [==[${S_PROGRAM}]==] [==[--gtest_filter=${name}]==])\n"
             "set_tests_properties([==[${name}]==] PROPERTIES ${properties} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    endif()
  endforeach()
  file(WRITE "${S_OUT}" "${script}")
endfunction()
