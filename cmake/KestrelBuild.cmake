# Shared build rules: warnings, sanitizers, the per-folder library helper and
# the test and fuzzer helpers.

find_program(KESTREL_CCACHE ccache)
if(KESTREL_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KESTREL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KESTREL_CCACHE})
endif()

add_library(kestrel_options INTERFACE)
target_compile_options(kestrel_options INTERFACE -Wall -Wextra -Wnon-virtual-dtor
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
if(KESTREL_WERROR)
  target_compile_options(kestrel_options INTERFACE -Werror)
endif()
target_include_directories(kestrel_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kestrel_options INTERFACE Threads::Threads)

if(KESTREL_SANITIZE)
  add_compile_options(-fsanitize=${KESTREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KESTREL_SANITIZE})
endif()

if(KESTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KESTREL_FUZZ needs clang")
  endif()
  # Every library carries coverage instrumentation so the fuzzers can see it.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# kestrel_add_library(<name> [DIR <dir>] [DEPS <targets>...])
# One static library per source folder, made of that folder's own .cpp files
# (not its subfolders, which are libraries of their own). DEPS mirror the
# dependency table in docs/layers.md; a forbidden edge fails to link.
function(kestrel_add_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    # A folder without sources still gets its library (made of one empty
    # file), so the links of the dependency table stay in one place.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources of its own\n")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC kestrel_options ${ARG_DEPS})
endfunction()

# kestrel_add_program(<name> <sources>... [DEPS <targets>...])
# A program a user runs. Every one lands in <build>/bin, so the README's paths
# hold whatever folder its sources live in.
function(kestrel_add_program name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# kestrel_add_tests(<name> DEPS <targets>... [LABELS <labels>] [PROPERTIES <name> <value>...])
# One GoogleTest executable per test folder; every test case becomes a CTest
# test, with the labels and any further CTest properties given.
function(kestrel_add_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}" ${ARG_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()

# kestrel_add_fuzzer(<name> SOURCE <file> DEPS <targets>... [SECONDS <n>])
# A libFuzzer target, run by CTest for a short fixed time over its seed folder.
set(KESTREL_FUZZ_SECONDS 15 CACHE STRING "Seconds each fuzzer runs under CTest")
function(kestrel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;SECONDS" "DEPS" ${ARGN})
  if(NOT KESTREL_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS ${KESTREL_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 -print_final_stats=0
            ${corpus} ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
