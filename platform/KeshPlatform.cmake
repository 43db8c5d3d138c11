# Build helpers for programs and libraries that use the platform stand-ins.
#
# kesh_platform_host: link it into any program that loads libraries (keshpipe,
# tests that load filters). The program then carries the whole platform and
# exports it, so every library it loads binds that one copy (one class registry,
# one clock, one handle table) instead of its own.
add_library(kesh_platform_host INTERFACE)
target_link_libraries(kesh_platform_host INTERFACE kesh_platform)
target_link_options(kesh_platform_host INTERFACE
  "LINKER:--whole-archive" "$<TARGET_FILE:kesh_platform>" "LINKER:--no-whole-archive" -rdynamic)

# kesh_add_com_library(NAME [OUTPUT_NAME file.dll] [OUTPUT_DIRECTORY dir]
#                      [RESOURCES script.rc] SOURCES ... [LIBS ...])
# A shared library loaded with LoadLibraryW: its own symbols are hidden except
# those marked KESH_DLL_EXPORT (DllMain, DllGetClassObject, ...), so per-library
# state (module lock counts) stays per library; the platform it links binds the
# host's copy at run time.
function(kesh_add_com_library name)
  cmake_parse_arguments(L "" "OUTPUT_NAME;OUTPUT_DIRECTORY;RESOURCES" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${L_SOURCES})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(L_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${L_OUTPUT_NAME})
  endif()
  if(L_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${L_OUTPUT_DIRECTORY})
  endif()
  target_link_libraries(${name} PRIVATE ${L_LIBS} kesh_platform)
  if(L_RESOURCES)
    kesh_add_resources(${name} SCRIPT ${L_RESOURCES})
  endif()
endfunction()

# kesh_add_resource_library(NAME SCRIPT script.rc OUTPUT_NAME file.dll [OUTPUT_DIRECTORY dir])
# A resource-only library.
function(kesh_add_resource_library name)
  cmake_parse_arguments(R "" "SCRIPT;OUTPUT_NAME;OUTPUT_DIRECTORY" "" ${ARGN})
  set(args)
  if(R_OUTPUT_NAME)
    list(APPEND args OUTPUT_NAME ${R_OUTPUT_NAME})
  endif()
  if(R_OUTPUT_DIRECTORY)
    list(APPEND args OUTPUT_DIRECTORY ${R_OUTPUT_DIRECTORY})
  endif()
  kesh_add_com_library(${name} ${args} RESOURCES ${R_SCRIPT})
endfunction()
