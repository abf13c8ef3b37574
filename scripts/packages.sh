# Debian packages the project needs, by purpose. Sourced by ./test and ./run.
BUILD_PACKAGES=(cmake ninja-build g++ libcli11-dev)
WINDOW_PACKAGES=(qt6-base-dev fonts-ipafont-gothic)
TEST_PACKAGES=(libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick xclip time)
# The sanitizer, memcheck and fuzzing runs of ./test.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev valgrind libtsan2)
# Only for bench/decode_bench's lz4 and zstd columns and for making real sounds;
# ./test and ./run do not install them.
BENCH_PACKAGES=(liblz4-dev libzstd-dev sox libsox-fmt-base)
