# Read by cpack while it packs: dpkg-shlibdeps finds the package's own
# libraries in the staging copy of lib/vortana3d.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VORTANA_LIBDIR}")
endif()
