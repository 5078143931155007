# Sources of the message and certificate calls (crypt32).
list(APPEND MESSAGE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/der.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verify.cpp)
