# libFuzzer targets and their bounded runs.
#
# The targets need clang. A tree configured with clang and KESH_FUZZ=ON builds
# them itself (every object with coverage feedback). Any other tree, such as
# the GCC sanitizer build `make test` uses, builds them in a clang tree of its
# own under fuzz/ of its binary folder: configured once, then built as part of
# its own build, so a fuzz test only runs its target. Without clang the runs
# report skipped (failed under KESH_REQUIRE_TOOLS=1).
#
# A run is bounded by a number of executions from a fixed seed, never by
# seconds, so it does the same work on any machine; its test timeout is only a
# hang guard. KESH_FUZZ_RUNS=N in the test environment runs N executions
# instead, for a deeper run.

option(KESH_FUZZ "Build the libFuzzer targets in this tree (needs clang)" OFF)

set(KESH_FUZZ_DIR "")
if(KESH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KESH_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage feedback from every library the targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_custom_target(kesh_fuzzers)
  set(KESH_FUZZ_DIR ${PROJECT_BINARY_DIR})
elseif(KESH_BUILD_TESTS)
  find_program(KESH_FUZZ_CLANG NAMES clang)
  find_program(KESH_FUZZ_CLANGXX NAMES clang++)
  if(KESH_FUZZ_CLANG AND KESH_FUZZ_CLANGXX)
    include(ExternalProject)
    set(KESH_FUZZ_DIR ${PROJECT_BINARY_DIR}/fuzz)
    # Make passes its job slots on to a sub-make; other generators run their own.
    if(CMAKE_GENERATOR MATCHES "Make")
      set(kesh_fuzz_build $(MAKE) kesh_fuzzers)
    else()
      set(kesh_fuzz_build ${CMAKE_COMMAND} --build <BINARY_DIR> --target kesh_fuzzers)
    endif()
    # Line tables only: file and line in a report, a small tree.
    ExternalProject_Add(kesh_fuzz_tree
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${KESH_FUZZ_DIR}
      PREFIX ${PROJECT_BINARY_DIR}/fuzz-stamp
      CMAKE_ARGS -DCMAKE_C_COMPILER=${KESH_FUZZ_CLANG} -DCMAKE_CXX_COMPILER=${KESH_FUZZ_CLANGXX}
                 -DCMAKE_BUILD_TYPE=Debug -DKESH_FUZZ=ON -DKESH_SANITIZE=ON -DKESH_BUILD_BENCH=OFF
                 -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only
      BUILD_COMMAND ${kesh_fuzz_build}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_BUILD OFF)
  endif()
endif()

# kesh_add_fuzzer(NAME SOURCES a.cpp ... [LIBS lib ...] [DEFINITIONS D=V ...])
# A libFuzzer target: the entry's sources linked with libFuzzer's main. Only a
# KESH_FUZZ tree builds it; the others find it in their clang tree.
function(kesh_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT KESH_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(F_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${F_DEFINITIONS})
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(kesh_fuzzers ${name})
endfunction()

# kesh_fuzzer_path(VAR NAME): where the fuzz target NAME of the current folder
# is (empty when this tree has no clang tree).
function(kesh_fuzzer_path var name)
  if(KESH_FUZZ)
    set(${var} $<TARGET_FILE:${name}> PARENT_SCOPE)
  elseif(KESH_FUZZ_DIR)
    file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    set(${var} ${KESH_FUZZ_DIR}/${rel}/${name} PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()

# kesh_add_fuzz_run(NAME test LABELS label... FUZZER target RUNS n [MAX_LEN bytes]
#                   [TIMEOUT s] [NEEDS_CORPUS rel...] [NEEDS_FILES path...]
#                   [PREPARE command... --] SEEDS folder|file...)
# A bounded run of a fuzz target (tests/fuzz_run.sh) from its seeds ("{corpus}"
# stands for the corpus folder). PREPARE is a command that writes seeds and
# then runs the command after its "--" (e.g. make_markup_seeds.py).
function(kesh_add_fuzz_run)
  cmake_parse_arguments(R "" "NAME;FUZZER;RUNS;MAX_LEN;TIMEOUT"
                        "LABELS;NEEDS_CORPUS;NEEDS_FILES;PREPARE;SEEDS" ${ARGN})
  if(NOT R_NAME OR NOT R_LABELS OR NOT R_FUZZER OR NOT R_RUNS OR NOT R_SEEDS)
    message(FATAL_ERROR "kesh_add_fuzz_run: NAME, LABELS, FUZZER, RUNS and SEEDS are required")
  endif()
  if(NOT R_MAX_LEN)
    set(R_MAX_LEN 4096)
  endif()
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT 600)
  endif()
  kesh_fuzzer_path(bin ${R_FUZZER})
  if(NOT bin)
    # Reported as skipped (failed under KESH_REQUIRE_TOOLS=1) rather than left
    # out, also where clang is installed but this tree has no clang tree.
    set(bin ${PROJECT_BINARY_DIR}/no-clang-tree/${R_FUZZER})
    list(APPEND R_NEEDS_FILES ${bin})
  endif()
  kesh_add_script_test(NAME ${R_NAME} LABELS ${R_LABELS} fuzz TIMEOUT ${R_TIMEOUT}
    NEEDS_CORPUS ${R_NEEDS_CORPUS} NEEDS_TOOLS clang++ NEEDS_FILES ${R_NEEDS_FILES}
    COMMAND ${R_PREPARE} ${PROJECT_SOURCE_DIR}/tests/fuzz_run.sh ${bin}
            ${CMAKE_CURRENT_BINARY_DIR}/${R_NAME} ${R_RUNS} ${R_MAX_LEN} ${R_SEEDS})
endfunction()
