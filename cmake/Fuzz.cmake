# Fuzz targets. In the fuzz configuration (VESK_FUZZ, clang; cmake --preset fuzz) every library
# is built with ASan, UBSan and libFuzzer's coverage, each target is a libFuzzer program and its
# seed corpus a test (-runs=0); scripts/fuzz.sh runs every target for a bounded time from its
# corpus. Otherwise a small driver runs the seeds as a test, so every build checks them.

# vesk_fuzz_target(name SOURCES file... CORPUS dir [LIBRARIES lib...] [INCLUDES dir...])
function(vesk_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBRARIES;INCLUDES" ${ARGN})
  if(VESK_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz_seeds.${name} COMMAND ${name} -runs=0 ${F_CORPUS})
  else()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/driver.cpp)
    add_test(NAME fuzz_seeds.${name} COMMAND ${name} ${F_CORPUS})
  endif()
  target_include_directories(${name} PRIVATE ${F_INCLUDES})
  target_link_libraries(${name} PRIVATE ${F_LIBRARIES})
  set_property(GLOBAL APPEND PROPERTY VESK_FUZZ_TARGETS "${name}")
  set_property(GLOBAL PROPERTY VESK_FUZZ_CORPUS_${name} "${F_CORPUS}")
endfunction()

# Writes fuzz-targets.txt in the build folder: one line per target, its program and its corpus,
# for scripts/fuzz.sh. Call once, after every target is declared.
function(vesk_fuzz_manifest)
  get_property(targets GLOBAL PROPERTY VESK_FUZZ_TARGETS)
  set(lines "")
  foreach(t ${targets})
    get_property(corpus GLOBAL PROPERTY VESK_FUZZ_CORPUS_${t})
    string(APPEND lines "$<TARGET_FILE:${t}> ${corpus}\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.txt CONTENT "${lines}")
endfunction()
