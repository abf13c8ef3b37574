# Debian packages the project needs, by purpose. Sourced by ./test and ./run.
BUILD_PACKAGES=(cmake ninja-build g++ libcli11-dev)
WINDOW_PACKAGES=(qt6-base-dev fonts-ipafont-gothic)
TEST_PACKAGES=(libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick xclip time)
# The sanitizer, memcheck and fuzzing runs of ./test.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev valgrind libtsan2)
# bench/real_corpus.sh: pictures and sounds from Debian packages, converted
# to BMP and WAV; benchmarks only, never installed by ./test.
BENCH_PACKAGES=(imagemagick sox libsox-fmt-all desktop-base gnome-backgrounds lomiri-wallpapers oxygen-icon-theme
  alsa-utils sound-icons sound-theme-freedesktop oxygen-sounds)
