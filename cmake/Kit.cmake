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

# kit_effects(<target> SOURCES <file.fx>... [EMBED] [LOOSE <dir>] [ARCHIVE <file>])
# Runs the effect tool over each source (relative to the calling folder);
# a source's errors ("file:line: message") fail the build.
#   EMBED: each blob becomes a byte array linked into <target>; the header
#     "effects/<stem>.fxb.h" declares kEffect_<stem> and kEffect_<stem>Size.
#   LOOSE <dir>: each blob is written as <dir>/<stem>.fxb under the build
#     folder, which is the folder the program runs from.
#   ARCHIVE <file>: each source becomes the member <stem> of the archive
#     <file> under the build folder; kit_effect_archives() writes them.
define_property(GLOBAL PROPERTY KIT_EFFECT_ARCHIVES BRIEF_DOCS "effect archives" FULL_DOCS "effect archives")
function(kit_effects target)
  cmake_parse_arguments(KE "EMBED" "LOOSE;ARCHIVE" "SOURCES" ${ARGN})
  set(gen ${CMAKE_BINARY_DIR}/generated)
  foreach(src IN LISTS KE_SOURCES)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(stem ${src} NAME_WE)
    # One compiled blob per target, so two targets may ship equal stems.
    set(fxb ${gen}/effects/${target}/${stem}.fxb)
    add_custom_command(OUTPUT ${fxb}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}/effects/${target}
      COMMAND $<TARGET_FILE:effecttool> -o ${fxb} ${src}
      DEPENDS ${src} effecttool
      COMMENT "Compiling effect ${stem}" VERBATIM)
    set(outputs ${fxb})
    if(KE_EMBED)
      add_custom_command(OUTPUT ${gen}/effects/${stem}.fxb.cpp ${gen}/effects/${stem}.fxb.h
        COMMAND ${CMAKE_COMMAND} -DBLOB=${fxb} -DSTEM=${stem} -DOUT=${gen}/effects
                -P ${PROJECT_SOURCE_DIR}/cmake/EffectBytes.cmake
        DEPENDS ${fxb} ${PROJECT_SOURCE_DIR}/cmake/EffectBytes.cmake VERBATIM)
      target_sources(${target} PRIVATE ${gen}/effects/${stem}.fxb.cpp)
      target_include_directories(${target} PRIVATE ${gen})
    endif()
    if(KE_LOOSE)
      set(loose ${CMAKE_BINARY_DIR}/${KE_LOOSE}/${stem}.fxb)
      add_custom_command(OUTPUT ${loose}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/${KE_LOOSE}
        COMMAND ${CMAKE_COMMAND} -E copy ${fxb} ${loose}
        DEPENDS ${fxb} VERBATIM)
      list(APPEND outputs ${loose})
    endif()
    if(KE_ARCHIVE)
      set_property(GLOBAL APPEND PROPERTY KIT_EFFECT_ARCHIVES ${KE_ARCHIVE})
      set_property(GLOBAL APPEND PROPERTY KIT_EFFECT_ARCHIVE_${KE_ARCHIVE} ${src})
      set_property(GLOBAL APPEND PROPERTY KIT_EFFECT_ARCHIVE_USERS_${KE_ARCHIVE} ${target})
    endif()
    string(MAKE_C_IDENTIFIER "effect_${target}_${stem}" data)
    add_custom_target(${data} ALL DEPENDS ${outputs})
    add_dependencies(${target} ${data})
  endforeach()
endfunction()

# Writes every archive named by kit_effects(... ARCHIVE <file>), all its
# members over one shared shader table; called once after all modules.
function(kit_effect_archives)
  get_property(archives GLOBAL PROPERTY KIT_EFFECT_ARCHIVES)
  list(REMOVE_DUPLICATES archives)
  foreach(a IN LISTS archives)
    get_property(srcs GLOBAL PROPERTY KIT_EFFECT_ARCHIVE_${a})
    set(out ${CMAKE_BINARY_DIR}/${a})
    get_filename_component(dir ${out} DIRECTORY)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND $<TARGET_FILE:effecttool> --archive ${out} ${srcs}
      DEPENDS ${srcs} effecttool
      COMMENT "Writing effect archive ${a}" VERBATIM)
    string(MAKE_C_IDENTIFIER "effect_archive_${a}" name)
    add_custom_target(${name} ALL DEPENDS ${out})
    get_property(users GLOBAL PROPERTY KIT_EFFECT_ARCHIVE_USERS_${a})
    list(REMOVE_DUPLICATES users)
    foreach(u IN LISTS users)
      add_dependencies(${u} ${name})
    endforeach()
  endforeach()
endfunction()
