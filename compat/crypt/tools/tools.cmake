# cspadmin: the admin tool of the key store. It works on the store's files directly, so the
# store's sources are built into it.
add_executable(cspadmin
  ${CMAKE_CURRENT_LIST_DIR}/cspadmin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/certificate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/engine.cpp
  ${PROVIDER_STORE_SOURCES})
target_include_directories(cspadmin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_definitions(cspadmin PRIVATE OPENSSL_SUPPRESS_DEPRECATED)
target_link_libraries(cspadmin PRIVATE compat_win32 OpenSSL::Crypto Threads::Threads)
target_include_directories(cspadmin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
