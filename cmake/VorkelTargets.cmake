# Each source folder is one library whose sources are the folder's .cpp files;
# with RECURSE, also those of its sub-folders (a layer split into topics).
function(vorkel_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "LINKS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  else()  # a folder whose sources are still to come
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()
endfunction()

# One GoogleTest program per test folder, from its *_test.cpp files (with
# RECURSE, also those of its sub-folders).
function(vorkel_test_folder name)
  cmake_parse_arguments(ARG "RECURSE" "" "LINKS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VORKEL_PROBE_PATH="$<TARGET_FILE:vorkel-probe>")
  add_dependencies(${name} vorkel-probe)
  # Parameterized cases are named by their suites' name generators; the
  # printed parameter values stay out of the CTest names.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT ${VORKEL_TEST_TIMEOUT})
endfunction()
