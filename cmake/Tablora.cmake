# Helpers shared by every src/ and tests/ folder.
#
# tablora_library(<area> [DEPS <targets>...])
#   One static library "tp_<area>" from every .cpp below src/<area>/. Its include path shows
#   only its own headers (as <area>/...) and, through DEPS, those of the libraries it uses, so
#   an include against the layering fails to compile.
#
# tablora_tests(<name> LABEL unit|net|gui [DIR <folder below tests/>] [LIBS <targets>...])
#   One GoogleTest binary "test_<name>" from the .cpp files directly in tests/<DIR> (default
#   tests/<name>), its tests registered with CTest under the label. A folder with tests of two
#   labels keeps them in two subfolders (tests/basketball/net/ ...).

set(TABLORA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Woverloaded-virtual -Wnull-dereference -Wformat=2)

function(tablora_library area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${area}/*.cpp)
  set(target tp_${area})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  set(inc ${CMAKE_BINARY_DIR}/include/${area})
  if(NOT EXISTS ${inc}/${area})
    file(MAKE_DIRECTORY ${inc})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${area} ${inc}/${area} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${inc})
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
  if(srcs)
    target_compile_options(${target} PRIVATE ${TABLORA_WARNINGS})
  endif()
endfunction()

# A DISABLED_ test is a helper another test runs in a child process, not a test of its own:
# CTest would list it as "did not run" in every clean run. Parameterized suites name their
# cases themselves (plain ASCII); CTest's pretty values would add each value's raw bytes.
set(_tablora_no_helpers "-*.DISABLED_*")

function(tablora_tests area)
  cmake_parse_arguments(ARG "" "LABEL;DIR" "LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${area})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(target test_${area})
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} tp_test_support GTest::gtest GTest::gmock
                        tp_test_main)
  target_compile_options(${target} PRIVATE ${TABLORA_WARNINGS})
  target_compile_definitions(${target} PRIVATE
    TABLORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TABLORA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TABLORA_EXE="$<TARGET_FILE:tablora_predictor>")
  if(TABLORA_SANITIZER_ENV)
    gtest_discover_tests(${target} PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${TABLORA_SANITIZER_ENV}"
                         DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST TEST_FILTER ${_tablora_no_helpers} NO_PRETTY_VALUES)
  else()
    gtest_discover_tests(${target} PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60
                         DISCOVERY_MODE PRE_TEST TEST_FILTER ${_tablora_no_helpers} NO_PRETTY_VALUES)
  endif()
endfunction()
