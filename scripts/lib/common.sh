# Shared by the scripts: the Debian packages the project needs, and the builds.
# They are installed without the packages they recommend: each list names
# what its steps use, recommended or not.
BUILD_PACKAGES=(g++ cmake make pkg-config libsdl1.2-dev libsdl-image1.2-dev
  libsdl-ttf2.0-dev libsdl-gfx1.2-dev fonts-dejavu-core python3)
# The scripts' pictures (the tests' build draws one, the demo card its icons).
BUILD_PACKAGES+=(python3-pil)
# Xvfb, and libX11 and libXtst for the key presses and screenshots of scripts/lib/xdisplay.py.
# (Xvfb's keymap compiler, xkbcomp, and its keymaps come with it; it needs
# neither xauth nor the X fonts it recommends: no test uses a core font.)
TEST_PACKAGES=(libgtest-dev xvfb libx11-6 libxtst6 busybox)
# The picture headers are checked with zlib; the tests write their pictures
# with libpng and libjpeg.
BUILD_PACKAGES+=(zlib1g-dev)
TEST_PACKAGES+=(libpng-dev libjpeg-dev)
# The test that the console's SDL_ttf companion draws as Debian's builds it on FreeType.
BUILD_PACKAGES+=(libfreetype-dev)
# The leak test and bench/run (valgrind, with its vgdb), and the sanitizer and
# fuzzing build; llvm-symbolizer (llvm-14, which clang only recommends) puts
# the function names and lines in a sanitizer's report.
TEST_PACKAGES+=(valgrind clang-14 libclang-rt-14-dev llvm-14)
# scripts/run-host also asks xdpyinfo whether there is a display.
DEMO_PACKAGES=(xvfb x11-utils libx11-6 libxtst6)
# The ARM builds: Debian's armel cross compiler and binutils, and qemu-arm.
ARM_PACKAGES=(g++-arm-linux-gnueabi binutils-arm-linux-gnueabi qemu-user-static)
# The console build (scripts/console-root, console-build, console-check): the same
# cross compiler, dpkg-source for the libraries' Debian sources, and patch;
# the build machine's own C compiler for the tools BusyBox's build runs
# (scripts/console-busybox), which dpkg-dev only recommends.
CONSOLE_PACKAGES=(g++-arm-linux-gnueabi binutils-arm-linux-gnueabi qemu-user-static dpkg-dev
  patch xz-utils python3 cmake make pkg-config fonts-dejavu-core gcc libc6-dev)
# The whole-boot test: its kernel, built from Debian's source, and the emulated board.
# The kernel's build runs tools it compiles with the build machine's C
# compiler, and its patches need patch: the kernel source only recommends
# them. Its configuration signs nothing and has no BTF, so none of libssl-dev,
# libelf-dev, kmod or rsync; the board (-display none, its own network chip)
# needs none of the firmware, user interfaces or tools that qemu recommends.
KERNEL_PACKAGES=(linux-source-6.1 gcc-arm-linux-gnueabi flex bison bc cpio qemu-system-arm
  gcc libc6-dev make patch)

# Installs the named Debian packages that are not installed yet.
install_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  # Another apt-get (an unattended upgrade, a second build) may hold the lock for a while.
  local wait=(-o DPkg::Lock::Timeout=600)
  $sudo apt-get "${wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# Debian's Python, which python3-pil is for: a python3 found first on PATH (a
# virtualenv, pyenv) may lack Pillow.
PYTHON=/usr/bin/python3

# configure_and_build SOURCE BUILD [CMAKE ARGS...]   (a -DCMAKE_BUILD_TYPE in
# the arguments wins over RelWithDebInfo)
configure_and_build() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DPython3_EXECUTABLE=$PYTHON" \
    "$@" >/dev/null
  cmake --build "$build" -j"$(nproc)"
}

# build_console_launcher SOURCE BUILD ROOT: the launcher for the console, on the
# console root at ROOT (scripts/console-root). --gc-sections drops what no call
# reaches; the map tells the size of each library's share (scripts/console-check
# prints it).
build_console_launcher() {
  local src=$1 build=$2 root=$3
  configure_and_build "$src" "$build" -DLAUNCHER_PLATFORM=gp2x -DLAUNCHER_CXX_STANDARD=98 \
    -DLAUNCHER_TESTS=OFF -DLAUNCHER_STRIP=ON \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/gp2x-toolchain.cmake" \
    -DGP2X_TOOLCHAIN_PREFIX="$root/bin/arm-gp2x-linux-" -DGP2X_SYSROOT="$root" \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--gc-sections -DLAUNCHER_LINK_MAP="$build/launcher.map"
}

build_host() {
  configure_and_build "$1" "$2"
}
