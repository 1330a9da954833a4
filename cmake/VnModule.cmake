# vn_module(<name> [LABEL <ctest label>] [DEPS <public deps>] [PRIVATE_DEPS <deps>]
#           [TEST_DEPS <deps>] [PER_CASE <suites>] [TAKE_TURNS <suites>] [ONE_THREAD <suites>]
#           [UNITY] [TEST_UNITY]
#           [UNITY_APART <files>] [TESTING] [INTERFACE] [HOT])
#
# One module = one folder = one static library named <name>:
#   *.cpp at the folder root and src/*.cpp   -> the library
#   tests/*_test.cpp (+ tests/*_support.cpp) -> <name>_tests, discovered by ctest, labelled
#   bench/*.cpp                              -> <name>_bench (Google Benchmark, never run by CI)
#   fuzz/*_fuzz.cpp                          -> one libFuzzer target each (VN_BUILD_FUZZ, clang)
# Headers are included from the repository root: "common/text_utils/vn_printf.h".
#
# DEPS are the modules whose headers this module's public headers include;
# PRIVATE_DEPS those only its sources include; TEST_DEPS those only its tests
# and benchmarks include. tools/check-deps.sh compares the #include lines with
# these lists.
#
# UNITY compiles the library and the tests as unity (jumbo) batches when
# VN_UNITY is on: a module opts in once its files build that way (no clashing
# helpers in anonymous namespaces, no file-local macros left defined).
# -DVN_UNITY_TRY=ON builds every module so, to see which could opt in.
# VN_UNITY_ALSO names libraries and programs (not their tests) that a preset
# compiles as unity batches beside those that opt in: the run preset's Qt
# modules, whose files each parse the same widget headers again.
# TEST_UNITY does so for the test program only: a HOT library keeps its
# files apart (optimised, one batch is one long compile that the build waits
# on, and it saves little), while its tests, at -O0, spend most of their
# compile on the test framework's headers and templates, once per batch.
# UNITY_APART lists files (relative to the module's folder) that stay out of
# the batches and compile on their own: one that includes X11's headers
# (whose macros, such as None and Status, break the files after it), or one
# whose file-local helpers share a name with another file's.
# INTERFACE makes a header-only module (an INTERFACE library, no sources):
# the handler and entry interfaces two layers share, below both; its DEPS
# are what its headers include.
# TESTING marks a library only tests link (fixtures, in-memory stand-ins): it
# is built only with VN_BUILD_TESTS, and a library that is not TESTING must not
# depend on it.
# HOT marks a codec or signal-processing library: compiled with VN_HOT_FLAGS
# (the sanitizer presets set -O1), so that its tests run at a useful speed.
# Every codec, DSP, scaling and conversion module is HOT from its first commit.
#
# vn_tests_<label> builds every test executable of a label, so that a run of
# some labels builds only what it runs.

function(vn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VN_THREAD_SAFETY AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
    if(VN_THREAD_SAFETY_WERROR)
      target_compile_options(${target} PRIVATE -Werror=thread-safety)
    else()
      target_compile_options(${target} PRIVATE -Wno-error=thread-safety)
    endif()
  endif()
endfunction()

# The Debian hardening flags. Every target of ours is compiled with the stack
# protector and stack-clash protection; _FORTIFY_SOURCE=2 only where the
# build optimises (glibc warns without optimisation, which -Werror would make
# fatal) and not under a sanitizer (its interceptors do the checking). The
# programs (vn_tool) are linked as position-independent executables with full
# RELRO. Test programs and fuzz targets get the compile flags only.
function(vn_hardening_fortify out)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}")
  # The last -O wins, as for the compiler.
  string(REGEX MATCHALL "-O[0-9a-z]*" levels "${flags}")
  list(POP_BACK levels level)
  if(NOT VN_SANITIZE AND NOT flags MATCHES "-fsanitize=" AND level AND NOT level STREQUAL "-O0")
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

function(vn_harden target)
  target_compile_options(${target} PRIVATE -fstack-protector-strong -fstack-clash-protection)
  vn_hardening_fortify(fortify)
  if(fortify)
    target_compile_options(${target} PRIVATE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  endif()
endfunction()

function(vn_harden_program target)
  vn_harden(${target})
  # Compiled -fPIE (POSITION_INDEPENDENT_CODE) or -fPIC (a shared precompiled
  # header); either links into a position-independent executable.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_options(${target} PRIVATE -pie LINKER:-z,relro LINKER:-z,now)
endfunction()

# Adds target (a test executable or a program a test runs) to vn_tests_<label>.
function(vn_label_target label target)
  if(NOT TARGET vn_tests_${label})
    add_custom_target(vn_tests_${label})
  endif()
  add_dependencies(vn_tests_${label} ${target})
endfunction()

# Precompiled headers, each kind compiled once and reused by its users:
#   lib      the standard headers (every library without a kind of its own,
#            and the programs, vn_tool)
#   hot      the same, compiled with VN_HOT_FLAGS (the HOT libraries, when a
#            preset sets them: a header is refused by files built at another
#            optimisation level)
#   test     the test framework and the standard headers (every test executable)
#   bench    Google Benchmark (every benchmark)
#   qt       the Qt headers the Qt libraries and programs use most (measured
#            with -ftime-trace: QObject, QWidget and QDialog, events,
#            pictures), and the standard headers
#   qttest   the test kind's headers, the qt kind's and QSignalSpy: the test
#            programs of the libraries that take the qt kind, whose files
#            spent most of their compile parsing Qt's headers (-ftime-trace)
# They cost more to parse than most source files, and a unity batch still
# parses them once per batch. The standard headers are those that the
# build's units still parsed each, by the dependency lists of a clean ci
# build (ninja -t deps): <iterator> (with the stream classes it pulls in),
# <list>, <cmath> and <numeric> in a third of the libraries' units, and
# <fstream>, <numeric>, <list>, <random> and <future> in the tests'.
function(vn_shared_pch kind)
  if(NOT VN_PCH OR TARGET vn_${kind}_pch)
    return()
  endif()
  # An executable like its users, so that the header is compiled with the
  # same flags as the files that reuse it.
  set(file ${PROJECT_BINARY_DIR}/vn_${kind}_pch.cpp)
  if(NOT EXISTS ${file})
    file(WRITE ${file} "// Holds the precompiled headers that ${kind} targets reuse.\nint main() { return 0; }\n")
  endif()
  add_executable(vn_${kind}_pch ${file})
  # The standard headers most of our files include; libraries and tests
  # parse them once per build instead of once per batch.
  set(std_headers <algorithm> <atomic> <chrono> <cmath> <condition_variable> <cstdarg>
                  <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque> <functional>
                  <iterator> <list> <map> <memory> <mutex> <numeric> <set> <string> <thread>
                  <vector>)
  if(kind STREQUAL "lib" OR kind STREQUAL "hot")
    target_precompile_headers(vn_${kind}_pch PRIVATE ${std_headers})
  elseif(kind STREQUAL "test")
    target_link_libraries(vn_${kind}_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(vn_${kind}_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${std_headers}
                              <fstream> <future> <random>)
  elseif(kind STREQUAL "bench")
    target_link_libraries(vn_${kind}_pch PRIVATE benchmark::benchmark)
    target_precompile_headers(vn_${kind}_pch PRIVATE <benchmark/benchmark.h>)
  endif()
  if(kind STREQUAL "qttest")
    target_link_libraries(vn_${kind}_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(vn_${kind}_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                              <fstream> <future> <random> <QSignalSpy>)
  endif()
  if(kind MATCHES "^qt")
    vn_qt_pch_modules(${kind} modules)
    target_link_libraries(vn_${kind}_pch PRIVATE ${modules})
    target_precompile_headers(vn_${kind}_pch PRIVATE
      <QCoreApplication> <QObject> <QString> <QByteArray> <QEvent> <QThread> <QTimer>
      <QDir> <QFile> <QFileInfo> <QSettings> <QUrl> <QDateTime> <QRegularExpression>
      <QPointer> <QHash> <QMap>
      <QGuiApplication> <QPixmap> <QImage> <QIcon> <QPainter> <QColor> <QFont> <QKeyEvent>
      <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton> <QToolButton> <QLineEdit>
      <QTextEdit> <QCheckBox> <QComboBox> <QVBoxLayout> <QHBoxLayout> <QMenu> <QAction>
      <QStyleOption> <QNetworkAccessManager> ${std_headers})
  endif()
  if(kind STREQUAL "hot")
    vn_hot(vn_${kind}_pch)
  endif()
  if(kind MATCHES "test$")
    vn_test_code_options(vn_${kind}_pch)
  endif()
  vn_warnings(vn_${kind}_pch)
  # Its users' code-generation flags: a header built otherwise is refused.
  vn_harden(vn_${kind}_pch)
  # Position-independent code everywhere the header is used: a target that
  # links Qt is compiled with -fPIC, and a header must be built as its users are.
  target_compile_options(vn_${kind}_pch PRIVATE -fPIC)
endfunction()

# The Qt modules whose headers the qt (or qttest) kind holds (found here:
# imported targets are seen only in the folder that found them).
function(vn_qt_pch_modules kind out)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Test)
  set(modules Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network)
  if(kind STREQUAL "qttest")
    list(APPEND modules Qt5::Test)
  endif()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

# A test program's own files, and the test kind's header: without undefined-
# behaviour checks unless VN_UBSAN_TEST_CODE (the program still links the
# runtime the libraries' checks need), without debug information unless
# VN_TEST_CODE_LINE_TABLES.
function(vn_test_code_options target)
  if(VN_SANITIZE STREQUAL "address" AND NOT VN_UBSAN_TEST_CODE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  if(NOT VN_TEST_CODE_LINE_TABLES)
    target_compile_options(${target} PRIVATE -g0)
  endif()
endfunction()

# vn_use_pch(<target> <kind>): target reuses the kind's precompiled headers.
function(vn_use_pch target kind)
  if(VN_PCH)
    vn_shared_pch(${kind})
    # A property rather than target_precompile_headers: a library's own
    # kind (qt) replaces the lib kind its module gave it.
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM vn_${kind}_pch)
    target_compile_options(${target} PRIVATE -fPIC)
    if(kind STREQUAL "qt" AND TARGET ${target}_tests)
      # Its test program parses the same Qt headers with the test
      # framework's.
      vn_use_pch(${target}_tests qttest)
    endif()
    if(kind MATCHES "^qt")
      # GCC takes the header only where Qt's macros are as they were for it:
      # the target compiles with every module's macros and folders, linking
      # none.
      vn_qt_pch_modules(${kind} modules)
      foreach(module IN LISTS modules)
        target_compile_definitions(${target} PRIVATE
                                   $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
        target_include_directories(${target} SYSTEM PRIVATE
                                   $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
      endforeach()
    endif()
  endif()
endfunction()

# A codec or signal-processing library (vn_module HOT) is compiled with
# VN_HOT_FLAGS in the sanitizer presets, which build everything else at -O0:
# its tests push pictures and seconds of sound through loops that run five to
# ten times slower unoptimised, and the sanitizers keep checking them. It
# takes the hot kind of shared precompiled header, built at its level.
function(vn_hot target)
  separate_arguments(flags UNIX_COMMAND "${VN_HOT_FLAGS}")
  target_compile_options(${target} PRIVATE ${flags})
endfunction()

function(vn_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                             UNITY_BUILD_BATCH_SIZE ${VN_UNITY_BATCH_SIZE})
  vn_unity_warnings(${target})
endfunction()

# GCC takes the files of a unity batch for headers and warns that classes
# using types of their anonymous namespaces have internal linkage; they do,
# by intent.
function(vn_unity_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Records what the dependency check needs: <kind>|<name>|<folder>|<deps>|<private>|<test deps>.
function(vn_record_module kind name folder deps private_deps test_deps)
  string(REPLACE ";" "," deps "${deps}")
  string(REPLACE ";" "," private_deps "${private_deps}")
  string(REPLACE ";" "," test_deps "${test_deps}")
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
  set_property(GLOBAL APPEND PROPERTY VN_MODULE_RECORDS
               "${kind}|${name}|${rel}|${deps}|${private_deps}|${test_deps}")
endfunction()

# vn_test_program(<name> LABEL <label> SOURCES <test files> [SUPPORT <files>]
#                 DEPS <libs> [NEEDS <targets>] [PER_CASE <suites>] [TAKE_TURNS <suites>]
#                 [ONE_THREAD <suites>] [UNITY]):
# a GoogleTest executable whose tests ctest discovers under <label>. SUPPORT
# files (which may replace global operators, such as allocation counters) are
# kept out of the unity batches; NEEDS are programs the tests run. With
# VN_CTEST_PER_SUITE each suite is one ctest test (one process), except the
# PER_CASE suites: those whose cases cannot share a process, and the long
# interop suites whose cases each start servers of their own (they run side by
# side). TAKE_TURNS suites are real-time calls between processes (a bridge and
# participants that encode and decode video): two at once on a two-core
# machine keep neither in real time, so their tests run one at a time, in any
# program (one ctest RESOURCE_LOCK), beside the other tests, which run at a
# lower priority ("Suite.Case" names one case of a PER_CASE suite). ONE_THREAD suites
# check what runs on one thread only (label one_thread, which the
# ThreadSanitizer run of tools/test.sh leaves out; cmake/VnGtestSuites.cmake).
function(vn_test_program name)
  cmake_parse_arguments(P "UNITY" "LABEL" "SOURCES;SUPPORT;DEPS;NEEDS;PER_CASE;TAKE_TURNS;ONE_THREAD"
                        ${ARGN})
  if(VN_SANITIZE STREQUAL "thread")
    list(APPEND P_SUPPORT ${PROJECT_SOURCE_DIR}/tools/test_support/tsan_suppressions.cpp)
  endif()
  vn_record_module(test ${name} ${CMAKE_CURRENT_SOURCE_DIR} "" "" "${P_DEPS}")
  add_executable(${name} ${P_SOURCES} ${P_SUPPORT})
  target_link_libraries(${name} PRIVATE ${P_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  vn_warnings(${name})
  vn_harden(${name})
  vn_test_code_options(${name})
  vn_use_pch(${name} test)
  if((P_UNITY OR VN_UNITY_TRY) AND VN_UNITY)
    # Test files share most of their headers: larger batches than the
    # libraries' pay off.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                             UNITY_BUILD_BATCH_SIZE ${VN_TEST_UNITY_BATCH_SIZE})
    vn_unity_warnings(${name})
    if(P_SUPPORT)
      set_source_files_properties(${P_SUPPORT} TARGET_DIRECTORY ${name}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  if(P_NEEDS)
    add_dependencies(${name} ${P_NEEDS})
  endif()
  vn_label_target(${P_LABEL} ${name})
  if(VN_CTEST_PER_SUITE)
    vn_discover_suites(${name} ${P_LABEL} "${P_PER_CASE}" "${P_TAKE_TURNS}" "${P_ONE_THREAD}")
    return()
  endif()
  gtest_discover_tests(${name}
    # One variable per property: a list here would be split into property names.
    PROPERTIES LABELS ${P_LABEL} ENVIRONMENT "VN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "VN_BINARY_DIR=set:${PROJECT_BINARY_DIR}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()

# At ctest time, lists the program's suites again whenever the program (or
# this registration, or the script) is newer than the list, and registers one test per suite (cmake/VnGtestSuites.cmake).
function(vn_discover_suites name label per_case take_turns one_thread)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${name}>]==])\n"
    "  if(NOT EXISTS [==[${base}_suites.cmake]==] OR\n"
    "     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==] OR\n"
    "     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/VnGtestSuites.cmake]==])\n"
    "    include([==[${PROJECT_SOURCE_DIR}/cmake/VnGtestSuites.cmake]==])\n"
    "    vn_gtest_suites(PROGRAM [==[$<TARGET_FILE:${name}>]==] OUT [==[${base}_suites.cmake]==]\n"
    "                    LABEL [==[${label}]==] SOURCE_DIR [==[${PROJECT_SOURCE_DIR}]==]\n"
    "                    BINARY_DIR [==[${PROJECT_BINARY_DIR}]==] PER_CASE ${per_case}\n"
    "                    TAKE_TURNS ${take_turns} ONE_THREAD ${one_thread})\n"
    "  endif()\n"
    "  include([==[${base}_suites.cmake]==])\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

function(vn_module name)
  cmake_parse_arguments(M "UNITY;TEST_UNITY;TESTING;INTERFACE;HOT" "LABEL"
                        "DEPS;PRIVATE_DEPS;TEST_DEPS;PER_CASE;TAKE_TURNS;ONE_THREAD;UNITY_APART"
                        ${ARGN})
  if(NOT M_LABEL)
    set(M_LABEL ${name})
  endif()
  set(kind module)
  if(M_TESTING)
    set(kind testing)
  endif()
  vn_record_module(${kind} ${name} ${CMAKE_CURRENT_SOURCE_DIR} "${M_DEPS}" "${M_PRIVATE_DEPS}"
                   "${M_TEST_DEPS}")
  if(M_TESTING AND NOT VN_BUILD_TESTS)
    return()
  endif()
  if(M_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                      ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # A module being laid down has no sources yet: skip it rather than break everyone's configure.
    message(WARNING "vn_module(${name}): no sources yet, skipped")
    return()
  endif()
  add_library(${name} STATIC ${sources})
  foreach(f IN LISTS M_UNITY_APART)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads PRIVATE ${M_PRIVATE_DEPS})
  vn_warnings(${name})
  vn_harden(${name})
  if(M_HOT AND VN_HOT_FLAGS)
    vn_hot(${name})
    vn_use_pch(${name} hot)
  else()
    vn_use_pch(${name} lib)
  endif()
  if((M_UNITY OR VN_UNITY_TRY OR name IN_LIST VN_UNITY_ALSO) AND VN_UNITY)
    vn_unity(${name})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(VN_BUILD_TESTS AND tests)
    file(GLOB test_helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_support.cpp)
    set(unity)
    if(M_UNITY OR M_TEST_UNITY)
      set(unity UNITY)
    endif()
    vn_test_program(${name}_tests LABEL ${M_LABEL} SOURCES ${tests} SUPPORT ${test_helpers}
                    DEPS ${name} ${M_TEST_DEPS} PER_CASE ${M_PER_CASE}
                    TAKE_TURNS ${M_TAKE_TURNS} ONE_THREAD ${M_ONE_THREAD} ${unity})
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(VN_BUILD_BENCH AND benches)
    add_executable(${name}_bench ${benches})
    # Every benchmark prints its ratios through bench_support.
    target_link_libraries(${name}_bench PRIVATE ${name} ${M_TEST_DEPS} bench_support benchmark::benchmark benchmark::benchmark_main)
    vn_warnings(${name}_bench)
    vn_harden(${name}_bench)
    vn_use_pch(${name}_bench bench)
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  if(VN_BUILD_FUZZ AND fuzzers AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    if(NOT TARGET fuzz_stream_harness)
      # The XMPP stream the stanza fuzzers drive (tools/fuzz_support/stream_harness.h).
      add_library(fuzz_stream_harness STATIC ${PROJECT_SOURCE_DIR}/tools/fuzz_support/stream_harness.cpp)
      target_link_libraries(fuzz_stream_harness PUBLIC xmpp vn_random)
      vn_warnings(fuzz_stream_harness)
    endif()
    foreach(f IN LISTS fuzzers)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f} ${PROJECT_SOURCE_DIR}/tools/fuzz_support/quiet_stdout.cpp)
      target_compile_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined
                                              -fstack-protector-strong)
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined)
      # A target that does not use the harness takes nothing from it.
      target_link_libraries(${fname} PRIVATE ${name} text_utils fuzz_stream_harness)
    endforeach()
  endif()
endfunction()

# vn_tool(<name> SOURCES <files> DEPS <libs> [LABEL <label>] [UNITY]): a
# developer or test program; LABEL adds it to vn_tests_<label> when a test of
# that label runs it; UNITY as for vn_module.
function(vn_tool name)
  cmake_parse_arguments(T "UNITY" "LABEL" "SOURCES;DEPS" ${ARGN})
  vn_record_module(tool ${name} ${CMAKE_CURRENT_SOURCE_DIR} "" "${T_DEPS}" "")
  add_executable(${name} ${T_SOURCES})
  # The programs the tests start (desko, the bridge simulator) run under
  # ThreadSanitizer too: the same suppressions of the system's
  # uninstrumented libraries as the test programs.
  if(VN_SANITIZE STREQUAL "thread")
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/test_support/tsan_suppressions.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${T_DEPS})
  vn_warnings(${name})
  vn_harden_program(${name})
  # A Qt program (desko) replaces it with the qt kind.
  vn_use_pch(${name} lib)
  if((T_UNITY OR VN_UNITY_TRY OR name IN_LIST VN_UNITY_ALSO) AND VN_UNITY)
    vn_unity(${name})
  endif()
  if(T_LABEL AND VN_BUILD_TESTS)
    vn_label_target(${T_LABEL} ${name})
  endif()
endfunction()

# vn_program_beside(<test> <program>): a copy of the program (a vn_tool)
# beside the test program, renewed whenever either is built, for code that
# starts it only from its own program's folder. Nothing when either target
# is missing (the program's folder is configured first: apps/ sorts first).
function(vn_program_beside test program)
  if(NOT TARGET ${test} OR NOT TARGET ${program})
    return()
  endif()
  add_custom_target(${test}_${program}_beside
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${program}>
      $<TARGET_FILE_DIR:${test}>/$<TARGET_FILE_NAME:${program}>
    DEPENDS ${program} VERBATIM)
  add_dependencies(${test} ${test}_${program}_beside)
endfunction()

# Writes the records of every module for tools/check-deps.sh.
function(vn_write_module_records)
  get_property(records GLOBAL PROPERTY VN_MODULE_RECORDS)
  string(REPLACE ";" "\n" text "${records}")
  file(WRITE ${PROJECT_BINARY_DIR}/vn_modules.txt "${text}\n")
endfunction()

# Every AUTOMOC target at or under <dir> runs moc through cmake/vn-moc.sh.in,
# which gives it only our own include folders: with Qt's, moc read hundreds of
# Qt's headers for each of ours, nine tenths of a build's moc time, to write
# the same code. Called once, after every module is added.
function(vn_quick_moc dir)
  if(NOT TARGET Qt5::moc)
    find_package(Qt5 5.15 QUIET COMPONENTS Core)
    if(NOT TARGET Qt5::moc)
      return()
    endif()
  endif()
  set(wrapper ${PROJECT_BINARY_DIR}/vn-moc.sh)
  get_target_property(VN_REAL_MOC Qt5::moc IMPORTED_LOCATION)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vn-moc.sh.in ${wrapper} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${wrapper})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vn_quick_moc(${subdir})
  endforeach()
endfunction()
