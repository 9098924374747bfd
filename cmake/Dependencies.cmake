# Every library the build includes or links, found once at configure time.
# A missing one stops the configure step with the Debian package that
# provides it (scripts/setup installs them all), rather than leaving a test
# program quietly unbuilt. The imported targets are global, so every folder
# links them by name.

# kit_pkg_dependency(<prefix> <debian package> <pkg-config module>...)
# makes PkgConfig::<prefix>.
function(kit_pkg_dependency prefix package)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${ARGN})
  if(NOT ${prefix}_FOUND)
    message(FATAL_ERROR "Missing dependency: pkg-config found no ${ARGN}; install the Debian package "
                        "${package} (scripts/setup installs every package the build needs)")
  endif()
endfunction()

# kit_cmake_dependency(<cmake package> <debian package> [find_package arguments...])
macro(kit_cmake_dependency name package)
  find_package(${name} ${ARGN} QUIET)
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "Missing dependency: CMake found no ${name}; install the Debian package "
                        "${package} (scripts/setup installs every package the build needs)")
  endif()
endmacro()

kit_cmake_dependency(Threads libc6-dev)
kit_cmake_dependency(PkgConfig pkg-config)
kit_cmake_dependency(GTest libgtest-dev)
if(NOT TARGET GTest::gmock)
  message(FATAL_ERROR "Missing dependency: GoogleMock; install the Debian package libgmock-dev "
                      "(scripts/setup installs every package the build needs)")
endif()
if(NOT KIT_SANITIZE)
  kit_cmake_dependency(benchmark libbenchmark-dev)
endif()
kit_cmake_dependency(ZLIB zlib1g-dev)
kit_cmake_dependency(box2d libbox2d-dev 2.4 CONFIG)
kit_cmake_dependency(nlohmann_json nlohmann-json3-dev 3 CONFIG)

kit_pkg_dependency(SDL2 libsdl2-dev sdl2)
kit_pkg_dependency(X11 libx11-dev x11)
kit_pkg_dependency(OPENAL libopenal-dev openal)
kit_pkg_dependency(FFMPEG "libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev"
                   libavformat libavcodec libavutil libswscale libswresample)
kit_pkg_dependency(PNG libpng-dev libpng)
kit_pkg_dependency(EXPAT libexpat1-dev expat)
kit_pkg_dependency(CURL libcurl4-openssl-dev libcurl)
kit_pkg_dependency(TINYGLTF libtinygltf-dev tinygltf)
