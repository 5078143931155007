# Fails when the type library TLB does not hold the library ID LIBID_BYTES (hexadecimal, the
# GUID's bytes in memory order).
file(READ "${TLB}" content HEX)
string(TOLOWER "${LIBID_BYTES}" wanted)
string(FIND "${content}" "${wanted}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TLB} does not hold the library ID ${LIBID_BYTES}: widl wrote a wrong LIBID")
endif()
# A hexadecimal match must start on a byte.
math(EXPR odd "${at} % 2")
if(odd)
  message(FATAL_ERROR "${TLB}: the library ID is not where a GUID can be")
endif()
