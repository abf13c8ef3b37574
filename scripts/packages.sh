# Debian packages the project needs, by purpose. Sourced by ./test and ./run.
BUILD_PACKAGES=(cmake ninja-build g++ libcli11-dev)
WINDOW_PACKAGES=(qt6-base-dev fonts-ipafont-gothic)
TEST_PACKAGES=(libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick xclip time)
# The sanitizer, memcheck and fuzzing runs of ./test.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev valgrind libtsan2)
# The 32-bit Windows build (mingw-w64, GoogleTest from source, the icon made
# with ImageMagick) and Wine to run it on a virtual display.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix mingw-w64-i686-dev googletest imagemagick wine wine32:i386 xvfb xauth
  xdotool fonts-ipafont-gothic)
