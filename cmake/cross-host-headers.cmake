# A cross build cannot use the build machine's package configurations: they
# point at its /usr/include, whose C library headers must not reach the
# target's compiler. Header-only libraries are offered again here with their
# own headers alone.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers} ${CMAKE_BINARY_DIR}/host-packages/CLI11)
if(EXISTS /usr/include/CLI/CLI.hpp AND NOT EXISTS ${host_headers}/CLI)
  file(CREATE_LINK /usr/include/CLI ${host_headers}/CLI SYMBOLIC)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/CLI11/CLI11Config.cmake
     "if(NOT TARGET CLI11::CLI11)\n"
     "  add_library(CLI11::CLI11 INTERFACE IMPORTED)\n"
     "  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${host_headers}\")\n"
     "endif()\n")
set(CLI11_DIR ${CMAKE_BINARY_DIR}/host-packages/CLI11 CACHE PATH "CLI11 headers for the cross build" FORCE)
