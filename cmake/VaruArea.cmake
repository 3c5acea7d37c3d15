# varu_area(NAME DEPS ...): one static library per area, built from every
# src/NAME/**/*.cpp that is not a test or a fuzz target (cmake/Fuzz.cmake),
# and one test executable from every src/NAME/**/*_test.cpp, registered with
# CTest.
function(varu_area name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(sources ${all_sources})
  list(FILTER sources EXCLUDE REGEX "_(test|fuzzer)\\.cpp$")
  set(tests ${all_sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")

  set(lib varu_${name})
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} INTERFACE ${ARG_DEPS})
  endif()

  if(VARU_BUILD_TESTS AND tests)
    set(exe ${lib}_tests)
    add_executable(${exe} ${tests})
    target_link_libraries(${exe} PRIVATE ${lib} varu_test_support GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 LABELS ${name} ENVIRONMENT "VARU_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
