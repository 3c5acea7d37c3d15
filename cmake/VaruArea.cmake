# varu_area(NAME DEPS ... [HEAVY filter]): one static library per area, built
# from every src/NAME/**/*.cpp that is not a test or a fuzz target
# (cmake/Fuzz.cmake), and one test executable from every
# src/NAME/**/*_test.cpp, registered with CTest.
#
# HEAVY names, as a GoogleTest filter, the tests that start a WebKitGTK
# window, a desktop session or the whole launcher, or that compile and run
# a real JDK's work several times over: each counts as
# VARU_HEAVY_TEST_PROCESSORS of `ctest -j`'s slots, so that a parallel run
# starts only a few of them at once (their web, network and X processes keep
# several cores busy) while the light tests fill the other slots. They get
# more time too: each waits on whole launcher or JVM starts.
set(VARU_HEAVY_TEST_PROCESSORS 3)

function(varu_area name)
  cmake_parse_arguments(ARG "" "HEAVY" "DEPS" ${ARGN})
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
    set(env "VARU_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(ARG_HEAVY)
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_HEAVY}"
        PROPERTIES TIMEOUT 120 LABELS ${name} ENVIRONMENT "${env}")
      # A list value (the two labels) doesn't survive gtest_discover_tests'
      # PROPERTIES, which would drop the label and the properties after it:
      # the heavy tests get theirs from a file CTest reads after the discovery.
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_HEAVY}"
        TEST_LIST ${exe}_HEAVY PROPERTIES TIMEOUT 300)
      set(heavy_properties ${CMAKE_CURRENT_BINARY_DIR}/${exe}_heavy.cmake)
      file(WRITE ${heavy_properties}
        "foreach(test IN LISTS ${exe}_HEAVY)\n"
        "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${name};heavy\" ENVIRONMENT \"${env}\"\n"
        "                      PROCESSORS ${VARU_HEAVY_TEST_PROCESSORS})\n"
        "endforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${heavy_properties})
    else()
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120 LABELS ${name} ENVIRONMENT "${env}")
    endif()
  endif()
endfunction()
