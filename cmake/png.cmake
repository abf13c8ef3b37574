# The PNG library of extract --png and repack: libspng on every platform,
# so that both read and write PNG files alike. On Linux it is Debian's
# libspng-dev. Debian builds it for Linux only, so the Windows programs
# build its source package (fetched once into the build folder by
# scripts/debian-source) against Debian's zlib for mingw-w64, statically
# like everything else there.
if(NOT CMAKE_CROSSCOMPILING)
  find_path(PACCONV_SPNG_INCLUDE_DIR spng.h REQUIRED)
  find_library(PACCONV_SPNG_LIBRARY spng REQUIRED)
  add_library(pac_spng INTERFACE)
  target_include_directories(pac_spng SYSTEM INTERFACE ${PACCONV_SPNG_INCLUDE_DIR})
  target_link_libraries(pac_spng INTERFACE ${PACCONV_SPNG_LIBRARY})
  return()
endif()

set(PACCONV_SPNG_SOURCE_DIR ${CMAKE_BINARY_DIR}/debian-source/libspng CACHE PATH "libspng's source for a cross build")
if(NOT EXISTS ${PACCONV_SPNG_SOURCE_DIR}/spng/spng.c)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source libspng ${PACCONV_SPNG_SOURCE_DIR}
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "libspng's Debian source package could not be fetched")
  endif()
endif()
# The static zlib: the import library would make the programs need zlib1.dll.
find_library(PACCONV_ZLIB_STATIC NAMES libz.a REQUIRED)
enable_language(C)
add_library(pac_spng STATIC ${PACCONV_SPNG_SOURCE_DIR}/spng/spng.c)
# SPNG_STATIC: no DLL import markers. No SIMD paths: a 32-bit program may
# run on a processor without the instructions they assume.
target_compile_definitions(pac_spng PUBLIC SPNG_STATIC PRIVATE SPNG_DISABLE_OPT)
target_include_directories(pac_spng SYSTEM PUBLIC ${PACCONV_SPNG_SOURCE_DIR}/spng)
# Not our code: its warnings are its authors' to judge.
target_compile_options(pac_spng PRIVATE -w)
target_link_libraries(pac_spng PUBLIC ${PACCONV_ZLIB_STATIC})
