# Debian packages the project needs, by purpose. Sourced by ./test and ./run.
# help2man writes the manual page from the program's --help at build time;
# libspng reads and writes the PNG files of extract --png and repack.
BUILD_PACKAGES=(cmake ninja-build g++ libcli11-dev libspng-dev help2man)
# scripts/check-style: the layout and the readability limits.
STYLE_PACKAGES=(clang-format clang-tidy)
# Qt's own texts (the open dialog's buttons and titles) in the user's language.
WINDOW_PACKAGES=(qt6-base-dev fonts-ipafont-gothic qt6-translations-l10n)
# lintian judges the Debian package; desktop-file-utils checks the window's
# .desktop file, python3-gi starts it as a desktop does, libglib2.0-bin (gio
# launch) and dex start it as other launchers do, and libx11-dev builds the
# helper that closes it.
TEST_PACKAGES=(libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick xclip time
  lintian desktop-file-utils python3-gi libglib2.0-bin dex libx11-dev)
# The sanitizer, memcheck and fuzzing runs of ./test.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev valgrind libtsan2)
# The 32-bit Windows build (mingw-w64, GoogleTest from source, the icon made
# with ImageMagick; zlib for mingw-w64, and dpkg-dev to unpack libspng's
# source package for it) and Wine to run it on a virtual display, as a
# Japanese Windows (locales makes the Japanese locale Wine's file names need).
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix mingw-w64-i686-dev googletest imagemagick libz-mingw-w64-dev dpkg-dev wine
  wine32:i386 xvfb xauth xdotool fonts-ipafont-gothic locales)
# Benchmarks only, never installed by ./test or ./run: bench/decode_bench's lz4
# and zstd columns, and bench/real_corpus.sh (pictures and sounds from Debian
# packages, converted to BMP and WAV).
BENCH_PACKAGES=(liblz4-dev libzstd-dev imagemagick sox libsox-fmt-all desktop-base gnome-backgrounds lomiri-wallpapers
  oxygen-icon-theme alsa-utils sound-icons sound-theme-freedesktop oxygen-sounds)
