# Helpers shared by every folder of the project.

# Adds DIR when it has a CMakeLists.txt, otherwise every child folder that has one
# (searched recursively), in name order.
function(kesh_add_tree dir)
  set(abs ${PROJECT_SOURCE_DIR}/${dir})
  if(NOT IS_DIRECTORY ${abs})
    return()
  endif()
  if(EXISTS ${abs}/CMakeLists.txt)
    add_subdirectory(${abs} ${PROJECT_BINARY_DIR}/${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${abs} ${abs}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${abs}/${child})
      kesh_add_tree(${dir}/${child})
    endif()
  endforeach()
endfunction()

# kesh_optimise_target(TARGET): compiles TARGET's own code with -O1 in the
# sanitizer build, where test code is otherwise -O0 (see kesh_add_test).
function(kesh_optimise_target target)
  if(KESH_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O1>)
  endif()
endfunction()

# kesh_add_test(NAME LABEL label... SOURCES a.cpp ... [LIBS lib ...] [TIMEOUT s] [OPTIMISE])
# One GoogleTest executable; every test case in it becomes a CTest test carrying
# LABEL, run from the repository root so that ../shared/corpus is reachable.
# A case that calls GTEST_SKIP (KESH_NEED_CORPUS, KESH_NEED_TOOL) is reported
# by CTest as skipped: gtest_discover_tests gives every case the skip pattern.
#
# OPTIMISE: the program's own code is compiled with -O1 in the sanitizer build
# too (test code is otherwise -O0 there), for tests whose own code does the
# heavy work: an oracle, or a renderer member instantiated in the test.
function(kesh_add_test name)
  cmake_parse_arguments(T "OPTIMISE" "TIMEOUT" "LABEL;SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "kesh_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_OPTIMISE)
    kesh_optimise_target(${name})
  elseif(TARGET kesh_test_pch)
    target_precompile_headers(${name} REUSE_FROM kesh_test_pch)
  endif()
  list(GET T_LABEL 0 first)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${first} TIMEOUT ${T_TIMEOUT})
  list(LENGTH T_LABEL count)
  if(count GREATER 1)
    # The discovery passes one label through (it flattens lists); all of them
    # are set on the cases it found (it lists them in ${name}_TESTS) once
    # CTest has read them.
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${file} "foreach(t \${${name}_TESTS})\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABEL}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# kesh_label_cases(LABELS label... CASES Suite.Case...): gives these GoogleTest
# cases of executables of the current folder the labels instead of their
# executable's (give the area's label too), e.g. cases an issue added to an
# existing test program. Applied when CTest has discovered the cases.
function(kesh_label_cases)
  cmake_parse_arguments(L "" "" "LABELS;CASES" ${ARGN})
  string(MD5 key "${L_LABELS}|${L_CASES}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/kesh_labels_${key}.cmake)
  set(labels "${L_LABELS}")
  set(text "")
  foreach(c ${L_CASES})
    string(APPEND text "set_tests_properties(\"${c}\" PROPERTIES LABELS \"${labels}\")\n")
  endforeach()
  file(WRITE ${file} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# kesh_add_script_test(NAME name LABELS label... [NEEDS_CORPUS rel...] [NEEDS_TOOLS program...]
#                      [NEEDS_FILES path...] [TIMEOUT s] COMMAND command arg...)
# A script or command test, run from the repository root through tests/needs.sh:
# when a corpus file or folder, a program or an installed file it needs is
# missing, CTest reports it as skipped (exit 77) naming what is missing, or as
# failed under KESH_REQUIRE_CORPUS=1 / KESH_REQUIRE_TOOLS=1. "{corpus}" in the
# command stands for the corpus folder. The command may also exit 77 itself.
# (GoogleTest cases skip with KESH_NEED_CORPUS / KESH_NEED_TOOL from tests/needs.h;
# gtest_discover_tests already reports a GTEST_SKIP as skipped.)
function(kesh_add_script_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;NEEDS_CORPUS;NEEDS_TOOLS;NEEDS_FILES;COMMAND" ${ARGN})
  if(NOT T_NAME OR NOT T_LABELS OR NOT T_COMMAND)
    message(FATAL_ERROR "kesh_add_script_test: NAME, LABELS and COMMAND are required")
  endif()
  list(POP_FRONT T_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  set(needs)
  foreach(rel ${T_NEEDS_CORPUS})
    list(APPEND needs --corpus ${rel})
  endforeach()
  foreach(tool ${T_NEEDS_TOOLS})
    list(APPEND needs --tool ${tool})
  endforeach()
  foreach(file ${T_NEEDS_FILES})
    list(APPEND needs --file ${file})
  endforeach()
  add_test(NAME ${T_NAME}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/needs.sh ${needs} -- ${program} ${T_COMMAND}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77)
endfunction()

# kesh_add_bench(NAME SOURCES a.cpp ... [LIBS lib ...]): a Google Benchmark program.
function(kesh_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/benchmarks)
endfunction()
