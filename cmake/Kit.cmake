# Every folder of the layout is one static library named after it; the
# top level discovers the folders and links all of them into `kit_all`.
# Kit libraries do not link one another: `kit_all` puts them in one
# rescanned link group, so order between them never matters.

define_property(GLOBAL PROPERTY KIT_LIBRARIES BRIEF_DOCS "kit libraries" FULL_DOCS "kit libraries")
define_property(GLOBAL PROPERTY KIT_TEST_PROGRAMS BRIEF_DOCS "programs tests run" FULL_DOCS "programs tests run")

# kit_library(<name> [EXCLUDE <regex>...]) - all .c/.cpp files of this folder.
function(kit_library name)
  cmake_parse_arguments(KL "" "" "EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(rx IN LISTS KL_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_compile_options(${name} PRIVATE ${KIT_WARNINGS})
  set_property(GLOBAL APPEND PROPERTY KIT_LIBRARIES ${name})
endfunction()

# kit_tests(<dir>) - each *_test.cpp below <dir> becomes one test program.
function(kit_tests dir)
  if(KIT_SANITIZE)
    # Linked as an object, not from an archive: nothing refers to the hooks.
    add_library(kit_sanitizer_defaults OBJECT ${PROJECT_SOURCE_DIR}/tests/support/SanitizerDefaults.cpp)
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(t IN LISTS tests)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${t})
    string(REGEX REPLACE "\\.cpp$" "" tname ${rel})
    string(REPLACE "/" "_" tname ${tname})
    get_filename_component(tdir ${t} DIRECTORY)
    file(GLOB helpers CONFIGURE_DEPENDS ${tdir}/*_fixture.cpp)
    add_executable(${tname} ${t} ${helpers})
    if(KIT_SANITIZE)
      target_link_libraries(${tname} PRIVATE kit_sanitizer_defaults)
    endif()
    target_compile_options(${tname} PRIVATE ${KIT_WARNINGS})
    target_compile_definitions(${tname} PRIVATE KIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_link_libraries(${tname} PRIVATE kit_all kit_tools GTest::gmock GTest::gtest_main)
    set_target_properties(${tname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${tname} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
    set_property(GLOBAL APPEND PROPERTY KIT_TEST_PROGRAMS ${tname})
  endforeach()
endfunction()
