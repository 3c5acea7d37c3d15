# Fuzz targets (VARU_FUZZ): every src/AREA/**/*_fuzzer.cpp becomes the
# executable fuzz_AREA_NAME, linked with its area's library. With clang the
# targets use libFuzzer; with GCC, which has none, the code is built with
# `-fsanitize-coverage=trace-pc,trace-cmp` and the targets link our own
# driver (tests/fuzz/driver.cpp). `fuzzers` builds them all.
if(NOT VARU_FUZZ)
  return()
endif()

file(GLOB_RECURSE varu_fuzzer_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*_fuzzer.cpp)
add_custom_target(fuzzers)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_library(varu_fuzz_driver STATIC ${PROJECT_SOURCE_DIR}/tests/fuzz/driver.cpp)
  target_compile_options(varu_fuzz_driver PRIVATE -fno-sanitize-coverage=trace-pc,trace-cmp)
  # A target that traps on one input: scripts/fuzz checks the driver keeps it.
  add_executable(driver_trap_check ${PROJECT_SOURCE_DIR}/tests/fuzz/trap_check.cpp)
  target_link_libraries(driver_trap_check PRIVATE varu_fuzz_driver)
  add_dependencies(fuzzers driver_trap_check)
endif()
foreach(source IN LISTS varu_fuzzer_sources)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${source})
  string(REGEX MATCH "^[^/]+" area ${rel})
  get_filename_component(stem ${source} NAME_WE)
  string(REGEX REPLACE "_fuzzer$" "" stem ${stem})
  set(exe fuzz_${area}_${stem})
  add_executable(${exe} ${source})
  target_link_libraries(${exe} PRIVATE varu_${area})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${exe} PRIVATE varu_fuzz_driver)
  endif()
  add_dependencies(fuzzers ${exe})
endforeach()
