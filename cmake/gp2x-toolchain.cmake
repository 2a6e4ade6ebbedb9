# Cross toolchain for the console's ARM920T (ARMv4T, ARM state). Give the
# compiler prefix and the target root holding SDL 1.2 and its companions with
# their pkg-config files; nothing else is needed on the command line:
#   cmake -S . -B build-gp2x -DLAUNCHER_PLATFORM=gp2x -DLAUNCHER_TESTS=OFF \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/gp2x-toolchain.cmake \
#     -DGP2X_TOOLCHAIN_PREFIX=/path/to/bin/arm-linux- -DGP2X_SYSROOT=/path/to/sysroot
# The default prefix, arm-linux-gnueabi-, is Debian's cross compiler. The root
# may be a console SDK's prefix (libraries in lib/ and usr/lib/) or a Debian
# multiarch root (libraries in lib/<triplet>/ and usr/lib/<triplet>/, the
# triplet taken from the compiler itself).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(GP2X_TOOLCHAIN_PREFIX "arm-linux-gnueabi-" CACHE STRING "Prefix of the cross compiler's tools")
set(GP2X_SYSROOT "" CACHE PATH "Target root with the console's libraries")
# Check programs CMake builds while configuring need the same two settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GP2X_TOOLCHAIN_PREFIX GP2X_SYSROOT)

set(CMAKE_C_COMPILER ${GP2X_TOOLCHAIN_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${GP2X_TOOLCHAIN_PREFIX}g++)
set(CMAKE_C_FLAGS_INIT "-march=armv4t -mtune=arm920t -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv4t -mtune=arm920t -marm")

execute_process(COMMAND ${GP2X_TOOLCHAIN_PREFIX}gcc -dumpmachine
                OUTPUT_VARIABLE GP2X_TRIPLET OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _gp2x_dumpmachine_failed)
if(_gp2x_dumpmachine_failed)
  message(FATAL_ERROR "Cannot run ${GP2X_TOOLCHAIN_PREFIX}gcc: set GP2X_TOOLCHAIN_PREFIX")
endif()

if(GP2X_SYSROOT)
  set(CMAKE_SYSROOT ${GP2X_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${GP2X_SYSROOT})
  set(CMAKE_LIBRARY_ARCHITECTURE ${GP2X_TRIPLET})
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${GP2X_SYSROOT})
  set(_pc "")
  foreach(_dir lib/${GP2X_TRIPLET}/pkgconfig usr/lib/${GP2X_TRIPLET}/pkgconfig
               lib/pkgconfig usr/lib/pkgconfig usr/share/pkgconfig)
    list(APPEND _pc "${GP2X_SYSROOT}/${_dir}")
  endforeach()
  # LIBDIR, not PATH: the build machine's own .pc files must never be found.
  string(REPLACE ";" ":" _pc "${_pc}")
  set(ENV{PKG_CONFIG_LIBDIR} "${_pc}")
  set(ENV{PKG_CONFIG_PATH} "")

  # A cross linker does not follow the DT_RUNPATH of the root's libraries, so
  # every folder that holds one, nested ones included (e.g. pulseaudio/), is
  # named for the libraries' own dependencies.
  set(_rpath_link "")
  foreach(_dir lib lib/${GP2X_TRIPLET} usr/lib usr/lib/${GP2X_TRIPLET})
    file(GLOB _libs "${GP2X_SYSROOT}/${_dir}/*.so*" "${GP2X_SYSROOT}/${_dir}/*/*.so*")
    foreach(_lib ${_libs})
      get_filename_component(_lib_dir ${_lib} DIRECTORY)
      list(APPEND _rpath_link ${_lib_dir})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _rpath_link)
  # NOTE: CMake reads this file more than once: set the flags, never append.
  set(_link_flags "")
  foreach(_dir ${_rpath_link})
    string(APPEND _link_flags " -Wl,-rpath-link,${_dir}")
  endforeach()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link_flags}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link_flags}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# GoogleTest and other CMake packages come from the target root, never the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
