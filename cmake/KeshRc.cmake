# How resource scripts are compiled: the resource compiler keshrc is a build
# tool of tools/keshrc, added after the folders whose libraries carry resources.
# Its target is named in the custom command only, which CMake resolves when it
# generates the build, so a script may be compiled before tools/ is added.

# kesh_add_resources(TARGET SCRIPT script.rc): compiles the resource script
# (tools/keshrc/keshrc.cpp for its syntax) into TARGET's resource directory.
function(kesh_add_resources target)
  cmake_parse_arguments(R "" "SCRIPT" "" ${ARGN})
  get_filename_component(script ${R_SCRIPT} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND keshrc ${script} ${out} ${out}.d
    DEPENDS keshrc ${script}
    DEPFILE ${out}.d
    COMMENT "Compiling resources ${R_SCRIPT}")
  target_sources(${target} PRIVATE ${out})
endfunction()
