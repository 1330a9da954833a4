# vn_module(<name> [LABEL <ctest label>] [DEPS <public deps>] [PRIVATE_DEPS <deps>]
#           [TEST_DEPS <deps>] [INTERFACE])
#
# One module = one folder = one static library named <name>:
#   *.cpp at the folder root and src/*.cpp   -> the library
#   tests/*_test.cpp                         -> <name>_tests, discovered by ctest, labelled
#   bench/*.cpp                              -> <name>_bench (Google Benchmark, never run by CI)
#   fuzz/*_fuzz.cpp                          -> one libFuzzer target each (VN_BUILD_FUZZ, clang)
# Headers are included from the repository root: "common/text_utils/vn_printf.h".
function(vn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(vn_module name)
  cmake_parse_arguments(M "" "LABEL" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  if(NOT M_LABEL)
    set(M_LABEL ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                      ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # A module being laid down has no sources yet: skip it rather than break everyone's configure.
    message(WARNING "vn_module(${name}): no sources yet, skipped")
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads PRIVATE ${M_PRIVATE_DEPS})
  vn_warnings(${name})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(VN_BUILD_TESTS AND tests)
    file(GLOB test_helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_support.cpp)
    add_executable(${name}_tests ${tests} ${test_helpers})
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    vn_warnings(${name}_tests)
    gtest_discover_tests(${name}_tests
      PROPERTIES LABELS ${M_LABEL} ENVIRONMENT "VN_SOURCE_DIR=${PROJECT_SOURCE_DIR};VN_BINARY_DIR=${PROJECT_BINARY_DIR}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60)
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(VN_BUILD_BENCH AND benches)
    add_executable(${name}_bench ${benches})
    target_link_libraries(${name}_bench PRIVATE ${name} ${M_TEST_DEPS} benchmark::benchmark benchmark::benchmark_main)
    vn_warnings(${name}_bench)
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  if(VN_BUILD_FUZZ AND fuzzers AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    foreach(f IN LISTS fuzzers)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_compile_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_libraries(${fname} PRIVATE ${name})
    endforeach()
  endif()
endfunction()

# vn_tool(<name> SOURCES <files> DEPS <libs>): a developer or test program.
function(vn_tool name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS})
  vn_warnings(${name})
endfunction()
