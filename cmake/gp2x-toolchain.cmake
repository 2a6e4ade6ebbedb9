# Cross toolchain for the console (ARM920T). Point GP2X_TOOLCHAIN_PREFIX at the
# compiler prefix and GP2X_SYSROOT at the target root holding SDL 1.2 and its
# companions (with their pkg-config files), e.g.
#   cmake -B build-gp2x -DLAUNCHER_PLATFORM=gp2x -DLAUNCHER_TESTS=OFF \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/gp2x-toolchain.cmake \
#     -DGP2X_TOOLCHAIN_PREFIX=/opt/open2x/gcc-4.1.1-glibc-2.3.6/bin/arm-open2x-linux- \
#     -DGP2X_SYSROOT=/opt/open2x/gcc-4.1.1-glibc-2.3.6
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(GP2X_TOOLCHAIN_PREFIX "arm-linux-" CACHE STRING "Prefix of the cross compiler's tools")
set(GP2X_SYSROOT "" CACHE PATH "Target root with the console's libraries")

set(CMAKE_CXX_COMPILER ${GP2X_TOOLCHAIN_PREFIX}g++)
set(CMAKE_CXX_FLAGS_INIT "-mcpu=arm920t")

if(GP2X_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH ${GP2X_SYSROOT})
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${GP2X_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} "${GP2X_SYSROOT}/lib/pkgconfig:${GP2X_SYSROOT}/usr/lib/pkgconfig")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
