# Sources of the provider calls (advapi32) and the key store.
# The store is compiled into the admin tool too (cspadmin), which works on the files directly.
set(PROVIDER_STORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filecache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keycache.cpp)
list(APPEND PROVIDER_SOURCES
  ${PROVIDER_STORE_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/readers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hash.cpp)
# For targets outside this folder that need the store alone (the fuzz targets).
set_property(GLOBAL PROPERTY GOSTCSP_STORE_SOURCES ${PROVIDER_STORE_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/../engine.cpp)
