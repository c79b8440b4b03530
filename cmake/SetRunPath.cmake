# cmake -DFILE=<elf file> -DRPATH=<run path> -P SetRunPath.cmake
# Gives a built file the run path of its installed copy (an empty RPATH
# removes it), as the installation rules do when they copy it.
if(RPATH)
  file(RPATH_SET FILE "${FILE}" NEW_RPATH "${RPATH}")
else()
  file(RPATH_REMOVE FILE "${FILE}")
endif()
