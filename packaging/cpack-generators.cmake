# Read by cpack for each generator it runs: the Debian package holds the
# command line, the .tar.gz the window's folder.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL cli)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL window)
  # One folder to unpack, not files strewn into the folder it is unpacked in.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME "pacconv-window-${CPACK_PACKAGE_VERSION}")
endif()
