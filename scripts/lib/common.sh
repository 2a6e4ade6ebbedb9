# Shared by the scripts: the Debian packages the project needs, and the builds.
BUILD_PACKAGES=(g++ cmake make pkg-config libsdl1.2-dev libsdl-image1.2-dev
  libsdl-ttf2.0-dev libsdl-gfx1.2-dev fonts-dejavu-core python3)
TEST_PACKAGES=(libgtest-dev xvfb xauth xdotool x11-apps x11-utils libx11-6 libxtst6 busybox)
# The picture headers are read with libpng and libjpeg.
BUILD_PACKAGES+=(libpng-dev libjpeg-dev)
# The leak test and bench/run (valgrind), and the sanitizer and fuzzing build.
TEST_PACKAGES+=(valgrind clang-14 libclang-rt-14-dev)
DEMO_PACKAGES=(xvfb xauth xdotool x11-apps x11-utils libx11-6 libxtst6)
# The ARM builds: Debian's armel cross compiler and binutils, and qemu-arm.
ARM_PACKAGES=(g++-arm-linux-gnueabi binutils-arm-linux-gnueabi qemu-user-static)
# The whole-boot test: its kernel, built from Debian's source, and the emulated board.
KERNEL_PACKAGES=(linux-source-6.1 gcc-arm-linux-gnueabi flex bison bc cpio qemu-system-arm)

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
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# configure_and_build SOURCE BUILD [CMAKE ARGS...]
configure_and_build() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build" -j"$(nproc)"
}

build_host() {
  configure_and_build "$1" "$2"
}
