# Collects the sources of FOLDERS (not of their subfolders) and of TREES (with them) into OUT.
function(vx4_sources out)
  cmake_parse_arguments(ARG "" "" "FOLDERS;TREES" ${ARGN})
  list(TRANSFORM ARG_FOLDERS APPEND /*.cpp)
  list(TRANSFORM ARG_TREES APPEND /*.cpp)
  if(ARG_FOLDERS)
    file(GLOB flat CONFIGURE_DEPENDS ${ARG_FOLDERS})
  endif()
  if(ARG_TREES)
    file(GLOB_RECURSE deep CONFIGURE_DEPENDS ${ARG_TREES})
  endif()
  set(${out} ${flat} ${deep} PARENT_SCOPE)
endfunction()

# One area is one static library, so that a test links, and waits for, only what it needs.
function(vx4_area name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;TREES;NEEDS" ${ARGN})
  vx4_sources(sources FOLDERS ${ARG_FOLDERS} TREES ${ARG_TREES})
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_NEEDS})
endfunction()

# The tests of one area: the executable LABEL_tests, whose cases carry the ctest label LABEL.
function(vx4_tests label)
  cmake_parse_arguments(ARG "" "" "FOLDERS;TREES;NEEDS" ${ARGN})
  vx4_sources(sources FOLDERS ${ARG_FOLDERS} TREES ${ARG_TREES})
  add_executable(${label}_tests ${sources})
  target_link_libraries(${label}_tests PRIVATE ${ARG_NEEDS} testkit_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${label}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       TEST_PREFIX ${label}. PROPERTIES LABELS ${label})
endfunction()
