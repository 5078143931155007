# npTovu's COM side in the Windows build: the type library TovuLib compiled by widl (with the
# header and GUIDs of its interfaces and classes), the class registry script with the plug-in's
# identifier, and the REGISTRY and TYPELIB resources.
find_program(VESK_WIDL NAMES x86_64-w64-mingw32-widl widl REQUIRED)
find_path(VESK_WINE_IDL oaidl.idl PATHS /usr/include/wine/wine/windows NO_CMAKE_FIND_ROOT_PATH REQUIRED
  DOC "Wine's IDL files (libwine-dev), which widl imports")
find_path(VESK_STDOLE2 stdole2.tlb PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows NO_CMAKE_FIND_ROOT_PATH REQUIRED
  DOC "Wine's stdole2.tlb, which the type library imports")

set(com_dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
set(com_idl ${CMAKE_CURRENT_SOURCE_DIR}/resources/TovuLib.idl)
file(MAKE_DIRECTORY ${com_dir})

# The LIBID as the .tlb must hold it (GUID bytes in memory order), from the IDL's library uuid.
file(READ ${com_idl} idl_text)
string(REGEX MATCH "uuid\\(([0-9a-fA-F-]+)\\),[ \t\r\n]*version\\(1\\.0\\)" found "${idl_text}")
if(NOT found)
  message(FATAL_ERROR "no library uuid in ${com_idl}")
endif()
string(TOLOWER "${CMAKE_MATCH_1}" libid)
string(REPLACE "-" ";" parts "${libid}")
set(libid_bytes "")
list(GET parts 0 p0)
list(GET parts 1 p1)
list(GET parts 2 p2)
list(GET parts 3 p3)
list(GET parts 4 p4)
foreach(field ${p0} ${p1} ${p2})
  string(LENGTH ${field} n)
  set(reversed "")
  while(n GREATER 0)
    math(EXPR n "${n} - 2")
    string(SUBSTRING ${field} ${n} 2 byte)
    string(APPEND reversed ${byte})
  endwhile()
  string(APPEND libid_bytes ${reversed})
endforeach()
string(APPEND libid_bytes ${p3} ${p4})

add_custom_command(
  OUTPUT ${com_dir}/TovuLib.tlb ${com_dir}/TovuLib.h ${com_dir}/TovuLib_i.c
  COMMAND ${VESK_WIDL} --win32 -I${VESK_WINE_IDL} -L${VESK_STDOLE2} -t -h -u
    -o TovuLib.tlb -H TovuLib.h -U TovuLib_i.c ${com_idl}
  # widl has written wrong LIBIDs for some orders of the library block: the bytes are checked.
  COMMAND ${CMAKE_COMMAND} -DTLB=${com_dir}/TovuLib.tlb -DLIBID_BYTES=${libid_bytes}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/resources/check-typelib.cmake
  DEPENDS ${com_idl} ${CMAKE_CURRENT_SOURCE_DIR}/resources/check-typelib.cmake
  WORKING_DIRECTORY ${com_dir}
  COMMENT "Compiling the type library TovuLib"
  VERBATIM)

# The class script with the plug-in's identifier under MozillaPlugins (from identity.h).
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/identity.h domain_line REGEX "^#define TOVU_MAKER_DOMAIN ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" maker_domain "${domain_line}")
if(NOT maker_domain)
  message(FATAL_ERROR "no TOVU_MAKER_DOMAIN in identity.h")
endif()
set(TOVU_MOZILLA_PLUGIN_ID "${maker_domain}/Tovu")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/Tovu.rgs.in ${com_dir}/Tovu.rgs @ONLY NEWLINE_STYLE CRLF)

set(com_rc ${CMAKE_CURRENT_SOURCE_DIR}/resources/npTovuCom.rc)
set_property(SOURCE ${com_rc} TARGET_DIRECTORY npTovu APPEND PROPERTY INCLUDE_DIRECTORIES
  ${CMAKE_CURRENT_SOURCE_DIR}/resources ${com_dir})
set_property(SOURCE ${com_rc} TARGET_DIRECTORY npTovu APPEND PROPERTY OBJECT_DEPENDS
  ${com_dir}/TovuLib.tlb ${com_dir}/Tovu.rgs ${CMAKE_CURRENT_SOURCE_DIR}/resources/AppID.rgs)
set_source_files_properties(${com_dir}/TovuLib_i.c PROPERTIES GENERATED TRUE)
target_sources(npTovu PRIVATE ${com_rc} ${CMAKE_CURRENT_SOURCE_DIR}/ActiveXModule.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/RegistrationSites.cpp ${com_dir}/TovuLib_i.c
  ${com_dir}/TovuLib.h)
target_include_directories(npTovu PRIVATE ${com_dir})
