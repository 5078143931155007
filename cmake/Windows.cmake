# The Windows build (mingw-w64, cmake/mingw-w64-x86_64.cmake): the real Windows headers and
# import libraries take the place of compat/, which is not built. What Debian has no Windows
# build of comes from its sources here: Boost.Thread and GoogleTest.

# The folders reach the Windows API through the targets of the stand-ins (compat/ on POSIX);
# here those names stand for the real import libraries, and none of compat/ is built.
add_library(compat_win32 INTERFACE)
target_link_libraries(compat_win32 INTERFACE kernel32 shell32 version)
add_library(compat_advapi32 INTERFACE)
target_link_libraries(compat_advapi32 INTERFACE advapi32)
add_library(compat_crypt32 INTERFACE)
target_link_libraries(compat_crypt32 INTERFACE crypt32)
add_library(compat_scard INTERFACE)
target_link_libraries(compat_scard INTERFACE winscard)

# Every DLL and program in one folder, beside the C++ run time they share.
set(VESK_WINDOWS_BIN ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${VESK_WINDOWS_BIN})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${VESK_WINDOWS_BIN})

# Boost's header-only parts from Debian's Boost headers, through a folder that holds nothing but
# a link to them, so that no Linux system header is reachable from the Windows compiler.
set(VESK_BOOST_HEADERS /usr/include/boost CACHE PATH "Boost headers used for the Windows build")
set(boost_link_folder ${CMAKE_BINARY_DIR}/boost-headers)
if(NOT EXISTS ${VESK_BOOST_HEADERS}/version.hpp)
  message(FATAL_ERROR "no Boost headers in ${VESK_BOOST_HEADERS}")
endif()
file(MAKE_DIRECTORY ${boost_link_folder})
file(CREATE_LINK ${VESK_BOOST_HEADERS} ${boost_link_folder}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${boost_link_folder}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${boost_link_folder})

# Boost.Thread, static, from the win32 sources of Debian's boost1.74 source package, which
# scripts/fetch-boost-thread.sh fetches.
set(VESK_BOOST_THREAD_SOURCES ${PROJECT_SOURCE_DIR}/build/deps/boost1.74/libs/thread/src
  CACHE PATH "Boost.Thread's sources (libs/thread/src of Boost 1.74)")
if(NOT EXISTS ${VESK_BOOST_THREAD_SOURCES}/win32/thread.cpp)
  message(FATAL_ERROR "Boost.Thread's sources are missing in ${VESK_BOOST_THREAD_SOURCES}: "
    "run scripts/fetch-boost-thread.sh")
endif()
add_library(boost_thread_win STATIC
  ${VESK_BOOST_THREAD_SOURCES}/win32/thread.cpp
  ${VESK_BOOST_THREAD_SOURCES}/win32/thread_primitives.cpp
  ${VESK_BOOST_THREAD_SOURCES}/win32/tss_dll.cpp
  ${VESK_BOOST_THREAD_SOURCES}/win32/tss_pe.cpp
  ${VESK_BOOST_THREAD_SOURCES}/future.cpp)
target_compile_definitions(boost_thread_win PRIVATE BOOST_THREAD_BUILD_LIB PUBLIC BOOST_THREAD_USE_LIB)
target_compile_options(boost_thread_win PRIVATE -w)
target_link_libraries(boost_thread_win PUBLIC Boost::headers)
add_library(Boost::thread ALIAS boost_thread_win)

# The C++ run time that both DLLs and the test programs share, copied beside them.
set(VESK_WINDOWS_RUNTIME)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "the compiler's run time has no ${dll}")
  endif()
  file(REAL_PATH "${found}" found)
  list(APPEND VESK_WINDOWS_RUNTIME ${found})
endforeach()
file(MAKE_DIRECTORY ${VESK_WINDOWS_BIN})
file(COPY ${VESK_WINDOWS_RUNTIME} DESTINATION ${VESK_WINDOWS_BIN})
