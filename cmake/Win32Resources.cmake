# win32_version_resource(TARGET SCRIPT): compiles the VERSIONINFO of a resource script into a
# VS_VERSIONINFO block and embeds it in TARGET's file as the section ".win32.version", where
# GetFileVersionInfoA finds it. A Windows build hands the same script to the resource compiler.
# As that compiler does, the C preprocessor runs over the script first (with RC_INVOKED set), so
# the script may take its version numbers from a header; the headers it includes are tracked.
function(win32_version_resource target script)
  get_filename_component(script "${script}" ABSOLUTE)
  if(WIN32)
    # The resource compiler takes the whole script; its files are named relative to its folder.
    get_filename_component(folder "${script}" DIRECTORY)
    set_property(SOURCE "${script}" TARGET_DIRECTORY ${target} APPEND PROPERTY INCLUDE_DIRECTORIES "${folder}")
    target_sources(${target} PRIVATE "${script}")
    return()
  endif()
  get_filename_component(stem "${script}" NAME_WE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_version")
  set(preprocessed "${dir}/${stem}.rc.i")
  set(depfile "${dir}/${stem}.rc.d")
  set(block "${dir}/${stem}.bin")
  set(asm "${dir}/${stem}_version.S")
  set(includes "$<TARGET_PROPERTY:compat_win32,INTERFACE_INCLUDE_DIRECTORIES>")
  add_custom_command(
    OUTPUT "${block}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${CMAKE_C_COMPILER} -E -P -x c -DRC_INVOKED "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
            -MD -MF "${depfile}" -MT "${block}" "${script}" -o "${preprocessed}"
    COMMAND rcversion "${preprocessed}" "${block}"
    DEPENDS rcversion "${script}"
    DEPFILE "${depfile}"
    COMMENT "Compiling the version block of ${stem}.rc"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${asm}.in"
    "    .section .win32.version,\"a\",@progbits\n"
    "    .balign 4\n"
    "    .incbin \"@block@\"\n"
    "    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file("${asm}.in" "${asm}" @ONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${block}" GENERATED TRUE)
  target_sources(${target} PRIVATE "${asm}")
endfunction()
