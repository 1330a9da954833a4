# cmake -DSOURCE_DIR=<tree> -DMODULES=<build>/vn_modules.txt -P cmake/CheckDeps.cmake
#
# Compares every #include "<module folder>/..." line of our sources with the
# dependencies the including module declares in vn_module()/vn_tool():
#   library files (folder root, src/) may include their own module and the
#     modules of DEPS and PRIVATE_DEPS, plus what those export through DEPS;
#   test files (tests/, bench/, fuzz/) may also include the TEST_DEPS modules.
# A library that is not TESTING must not depend on a TESTING one (fixtures and
# stand-ins stay out of the program).
#
# It also checks direction: each folder has a rank (the table below) and a
# module includes and links only modules of its own rank or lower, save the
# exceptions the table names. Test code stands above every layer: a test
# file (tests/, bench/, fuzz/) or a TESTING module may include any TESTING
# module. A test program of a module's folder (vn_test_program) counts for its
# test files. Last, the link bans (VN_LINK_BANS below): what a module and its
# tests must not link through any chain. Fails with one line per offence.
cmake_minimum_required(VERSION 3.25)

# The layers, lowest first: <folder>=<rank>. The longest folder that begins a
# module's folder gives its rank.
#   common/vn_error_codes: the table of error-code ranges every module's
#     codes lie in (platform's too); it uses nothing, so it sits with platform.
#   client_core/os, branding, session_api: the client core's base. The OS
#     layer (XDG folders, X11 windows and monitors, address watch) and the
#     branding reader use nothing of the client core; session_api holds the
#     handler and entry interfaces the models and the session layer share.
#   client_core/models: the Qt-free model tree; it links no session module.
#   client_core (every other folder, client_state included: it speaks XMPP
#     on the account's own nodes): the session layer, above the models.
#   media: its own floors, bottom up, one folder each. media_common (30:
#     memory, work queue, debug, configuration, RTP; the transport protocols
#     use it) < records (31, media/records: surfaces, layouts, audio frames
#     and audio helpers, the codec interfaces, the connection records the
#     stages and the framework share) < kernels (32, media/kernels: the kit
#     glue, colour conversion; and the H.264 DSP, media/video/h264 without
#     its codec folders) < stages (33: media/video and media/audio, the codecs
#     included) < the framework and its object types (34).
set(VN_RANKS
  "platform=10"
  "common=20" "common/vn_error_codes=10"
  "protocols=30" "modules=30"
  "media=33"
  "media/media_common=30"
  "media/records=31" "media/kernels=32"
  "media/video/h264=32"
  "media/video/h264/decoder=33" "media/video/h264/encoder=33" "media/video/h264/stream=33"
  "media/video/h264/reference=33"
  "media/media_framework=34"
  "client_core/os=40" "client_core/branding=40" "client_core/session_api=40"
  "client_core/models=50"
  "client_core=60"
  "clients=70" "apps=70"
  "tools=80")
# What the layout forces against the rank order, by module name:
# <module>><module it includes or links>|<reason>.
set(VN_RANK_EXCEPTIONS
  "media_downspeeding>rtcp|the bitrate adaptation takes the RTCP report records (protocols/rtcp/rtcp_parser.h) in its public interface; it stays in common beside the other bandwidth estimators"
  "media_downspeeding>media_common|it reads the media engine's bitrate limits (media_config.h) and writes to the media log (media_debug.h)"
  "network_bandwidth>media_common|its tests only: they drive the estimator through the media engine's network emulator")
# What a module and its <module>_tests program must not link, not even
# through other modules: <module>=<target> ...|<reason>. Every module of a
# higher rank is banned as well (a test-only module could otherwise bring
# one in). Tests of the check pass their own list with -DVN_LINK_BANS=.
if(NOT DEFINED VN_LINK_BANS)
  set(VN_LINK_BANS
    "client_core_models=xmpp_socket xmpp_interop network_socket network_socket_tls vn_ssl OpenSSL::SSL dns_resolver os_desktop vn_platform_desktop_x11 X11::X11 X11::Xrandr X11::Xext X11::Xrender X11::xcb|the model tree and its tests run without sockets, TLS, DNS or a display: the session layer and the program put those in from above")
endif()

if(NOT SOURCE_DIR OR NOT MODULES)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... -DMODULES=.../vn_modules.txt -P CheckDeps.cmake")
endif()

file(STRINGS ${MODULES} records)
set(folders)
foreach(record IN LISTS records)
  if(record STREQUAL "")
    continue()
  endif()
  string(REPLACE "|" ";" fields "${record}")
  list(GET fields 0 kind)
  list(GET fields 1 name)
  list(GET fields 2 folder)
  list(GET fields 3 deps)
  list(GET fields 4 private_deps)
  list(GET fields 5 test_deps)
  string(REPLACE "," ";" deps "${deps}")
  string(REPLACE "," ";" private_deps "${private_deps}")
  string(REPLACE "," ";" test_deps "${test_deps}")
  if(kind STREQUAL "tool" AND DEFINED owner_${folder})
    # A program built in a module's folder (its main/ sources): what it
    # links counts for the files of that folder as well.
    list(APPEND extra_${owner_${folder}} ${private_deps})
    continue()
  endif()
  if(kind STREQUAL "test")
    # A test program of a module's folder (vn_test_program): what it links
    # counts for that folder's test files only.
    if(DEFINED owner_${folder})
      list(APPEND test_extra_${owner_${folder}} ${test_deps})
    endif()
    continue()
  endif()
  set(kind_${name} ${kind})
  set(deps_${name} ${deps})
  set(private_${name} ${private_deps})
  set(test_${name} ${test_deps})
  set(known_${name} TRUE)
  set(owner_${folder} ${name})
  list(APPEND folders ${folder})
endforeach()
foreach(exception IN LISTS VN_RANK_EXCEPTIONS)
  string(REGEX REPLACE "\\|.*" "" pair "${exception}")
  list(APPEND rank_exceptions "${pair}")
endforeach()

# rank_of(<folder> <out var>): the rank of the longest table folder that begins folder.
function(rank_of folder out)
  set(best_length -1)
  set(best "")
  foreach(entry IN LISTS VN_RANKS)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 prefix)
    list(GET entry 1 rank)
    string(LENGTH "${prefix}" n)
    string(LENGTH "${prefix}/" np)
    string(SUBSTRING "${folder}/" 0 ${np} head)
    if(head STREQUAL "${prefix}/" AND n GREATER best_length)
      set(best_length ${n})
      set(best ${rank})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Longest folders first, so that a nested module (protocols/xmpp/testing) wins
# over the one around it.
list(SORT folders COMPARE NATURAL ORDER DESCENDING)
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  rank_of(${folder} rank_${folder})
  set(folder_of_${owner_${folder}} ${folder})
endforeach()

# owner_of(<path relative to the tree> <out var>): the module whose folder holds path.
function(owner_of path out)
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}/" n)
    string(SUBSTRING "${path}" 0 ${n} prefix)
    if(prefix STREQUAL "${folder}/")
      set(${out} ${owner_${folder}} PARENT_SCOPE)
      set(${out}_folder ${folder} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Modules reachable through public DEPS from the given list (the list included).
function(public_closure out)
  set(result)
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue item)
    if(NOT known_${item} OR item IN_LIST result)
      continue()
    endif()
    list(APPEND result ${item})
    list(APPEND queue ${deps_${item}})
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# against_rank(<module> <dep> <out var>): whether module using dep goes up
# the rank order without an exception.
function(against_rank name dep out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT known_${dep} OR NOT known_${name})
    return()
  endif()
  set(own ${rank_${folder_of_${name}}})
  set(theirs ${rank_${folder_of_${dep}}})
  if(own STREQUAL "" OR theirs STREQUAL "" OR NOT theirs GREATER own)
    return()
  endif()
  if("${name}>${dep}" IN_LIST rank_exceptions)
    return()
  endif()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

set(offences 0)
set(against 0)
foreach(folder IN LISTS folders)
  set(name ${owner_${folder}})
  if(NOT DEFINED lib_allowed_${name})
    public_closure(lib_allowed ${deps_${name}} ${private_${name}} ${extra_${name}})
    public_closure(test_allowed ${deps_${name}} ${private_${name}} ${test_${name}} ${extra_${name}}
                   ${test_extra_${name}})
    set(lib_allowed_${name} ${lib_allowed})
    set(test_allowed_${name} ${test_allowed})
    if(kind_${name} STREQUAL "module")
      foreach(dep IN LISTS deps_${name} private_${name})
        if(known_${dep} AND kind_${dep} STREQUAL "testing")
          message("${folder}/CMakeLists.txt: ${name} links the test-only module ${dep}")
          math(EXPR offences "${offences} + 1")
        endif()
      endforeach()
    endif()
    foreach(dep IN LISTS deps_${name} private_${name} test_${name} extra_${name} test_extra_${name})
      if(known_${dep} AND kind_${dep} STREQUAL "testing")
        continue()  # test code stands above every layer
      endif()
      against_rank(${name} ${dep} up)
      if(up)
        message("${folder}/CMakeLists.txt: ${name} (rank ${rank_${folder}}) links ${dep} "
                "(rank ${rank_${folder_of_${dep}}}) against the rank order")
        math(EXPR against "${against} + 1")
      endif()
    endforeach()
  endif()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    owner_of(${file} file_owner)
    if(NOT file_owner_folder STREQUAL folder)
      continue()  # belongs to a nested module
    endif()
    string(LENGTH "${folder}/" n)
    string(SUBSTRING "${file}" ${n} -1 inner)
    set(allowed ${lib_allowed_${name}})
    set(test_code FALSE)
    if(inner MATCHES "^(tests|bench|fuzz)/" OR kind_${name} STREQUAL "testing")
      set(test_code TRUE)
    endif()
    if(inner MATCHES "^(tests|bench|fuzz)/")
      set(allowed ${test_allowed_${name}})
    endif()
    if(inner MATCHES "^bench/")
      list(APPEND allowed bench_support)  # every <module>_bench links it
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      owner_of(${header} header_owner)
      if(NOT header_owner OR header_owner STREQUAL name)
        continue()
      endif()
      if(NOT header_owner IN_LIST allowed)
        message("${file}: includes ${header} (module ${header_owner}) that ${name} does not declare")
        math(EXPR offences "${offences} + 1")
      endif()
      if(test_code AND kind_${header_owner} STREQUAL "testing")
        continue()
      endif()
      if(NOT rank_${header_owner_folder} STREQUAL "" AND NOT rank_${folder} STREQUAL ""
         AND rank_${header_owner_folder} GREATER rank_${folder}
         AND NOT "${name}>${header_owner}" IN_LIST rank_exceptions)
        message("${file}: includes ${header} (module ${header_owner}, rank "
                "${rank_${header_owner_folder}}) from rank ${rank_${folder}}: against the rank order")
        math(EXPR against "${against} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

# link_closure(<out var> <targets>...): the targets and everything they link,
# public and private (our libraries are static: every edge reaches the
# program).
function(link_closure out)
  set(result)
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST result)
      continue()
    endif()
    list(APPEND result ${item})
    if(known_${item})
      list(APPEND queue ${deps_${item}} ${private_${item}})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

set(banned_links 0)
foreach(ban IN LISTS VN_LINK_BANS)
  string(REGEX REPLACE "\\|.*" "" ban "${ban}")
  string(REPLACE "=" ";" ban "${ban}")
  list(GET ban 0 name)
  list(GET ban 1 banned)
  string(REPLACE " " ";" banned "${banned}")
  if(NOT known_${name})
    message("cmake/CheckDeps.cmake: VN_LINK_BANS names ${name}, which is no module")
    math(EXPR banned_links "${banned_links} + 1")
    continue()
  endif()
  link_closure(library_links ${name})
  link_closure(test_links ${name} ${test_${name}})
  set(own ${rank_${folder_of_${name}}})
  foreach(program IN ITEMS library tests)
    if(program STREQUAL "library")
      set(links ${library_links})
      set(what ${name})
    else()
      set(links ${test_links})
      set(what ${name}_tests)
    endif()
    foreach(dep IN LISTS links)
      set(higher FALSE)
      if(known_${dep} AND NOT kind_${dep} STREQUAL "testing")
        set(theirs ${rank_${folder_of_${dep}}})
        if(NOT theirs STREQUAL "" AND NOT own STREQUAL "" AND theirs GREATER own)
          set(higher TRUE)
        endif()
      endif()
      if(dep IN_LIST banned OR higher)
        message("${folder_of_${name}}/CMakeLists.txt: ${what} links ${dep}, which VN_LINK_BANS "
                "keeps out of it")
        math(EXPR banned_links "${banned_links} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(offences GREATER 0 OR against GREATER 0 OR banned_links GREATER 0)
  message(FATAL_ERROR "check-deps: ${offences} undeclared module dependencies, "
                      "${against} against the rank order, ${banned_links} banned links "
                      "(cmake/CheckDeps.cmake)")
endif()
message(STATUS "check-deps: every #include matches a declared dependency and the rank order")
