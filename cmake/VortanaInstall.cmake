# The installation: every deliverable (program, shared library, control
# module) of the build, laid out as
#   bin/                programs
#   lib/vortana3d/      shared libraries and control modules
#   share/vortana3d/    data the programs and libraries read
#   share/applications, share/mime/packages, share/icons   desktop entry, file types, icon
# Programs find their libraries through $ORIGIN/../lib/vortana3d, libraries
# their neighbours through $ORIGIN: an installation can be moved as a whole.
# Tests, test modules, snapshots, fuzzers and benchmarks are not installed.

include(GNUInstallDirs)
set(VORTANA_INSTALL_LIBDIR lib/vortana3d)
set(VORTANA_INSTALL_DATADIR share/vortana3d)

# Programs the build runs or the tests use, never shipped.
set(VORTANA_BUILD_ONLY_TARGETS plugin_resource_tool vortana-load-standin geometry_viewshed_compare
    plugin_surface_screenshot plugin_movie_flight plugin_project_open_demo plugin_control_smoke
    plugin_overlay_labels plx-make-theme)
# Programs that libraries start from their own folder (the about box and
# the manual of the conversion and raster exchange libraries): they live in
# the library folder, not among the programs a user runs.
set(VORTANA_LIBRARY_HELPER_PROGRAMS Qzabout Qzhelp)

# All targets defined in `dir` and its sub-folders.
function(vortana_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vortana_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether a target is one the installation ships.
function(vortana_is_deliverable target out)
  set(result FALSE)
  get_target_property(kind ${target} TYPE)
  get_target_property(source_dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source_dir})
  if(kind MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$"
     AND NOT rel MATCHES "^(bench|testsupport)(/|$)"
     AND NOT rel MATCHES "(^|/)tests(/|$)"
     AND NOT target MATCHES "(_tests|_test|_snapshot|_fuzz|_bench)$"
     AND NOT target MATCHES "(^|_)test_"
     AND NOT target MATCHES "^(bench_|fuzz_)")
    # A target made only of test sources is a test helper.
    get_target_property(sources ${target} SOURCES)
    set(own_source FALSE)
    foreach(src IN LISTS sources)
      if(NOT src MATCHES "(^|/)(tests|fuzz|snapshot)/")
        set(own_source TRUE)
      endif()
    endforeach()
    if(own_source AND NOT target IN_LIST VORTANA_BUILD_ONLY_TARGETS)
      set(result TRUE)
    endif()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(vortana_install_deliverables)
  vortana_collect_targets(${PROJECT_SOURCE_DIR} all)
  set(programs "")
  set(libraries "")
  foreach(target IN LISTS all)
    vortana_is_deliverable(${target} ok)
    if(NOT ok)
      continue()
    endif()
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "EXECUTABLE" AND target IN_LIST VORTANA_LIBRARY_HELPER_PROGRAMS)
      list(APPEND programs ${target})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" VORTANA_INSTALL_FOLDER ${VORTANA_INSTALL_LIBDIR})
      install(TARGETS ${target} RUNTIME DESTINATION ${VORTANA_INSTALL_LIBDIR} COMPONENT runtime)
    elseif(kind STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${VORTANA_INSTALL_LIBDIR}"
                                                 VORTANA_INSTALL_FOLDER ${CMAKE_INSTALL_BINDIR})
      install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    else()
      list(APPEND libraries ${target})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" VORTANA_INSTALL_FOLDER ${VORTANA_INSTALL_LIBDIR})
      install(TARGETS ${target} LIBRARY DESTINATION ${VORTANA_INSTALL_LIBDIR} COMPONENT runtime
              NAMELINK_SKIP)
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY VORTANA_INSTALLED_PROGRAMS ${programs})
  set_property(GLOBAL PROPERTY VORTANA_INSTALLED_LIBRARIES ${libraries})
  list(LENGTH programs np)
  list(LENGTH libraries nl)
  message(STATUS "Installation: ${np} programs, ${nl} libraries and modules")
  message(STATUS "  programs: ${programs}")
  message(STATUS "  libraries: ${libraries}")

  # The control modules of the build tree, listed beside the desktop program
  # so that it registers them when it starts from the build tree (an
  # installation has them all in lib/vortana3d instead).
  set(list_text "# Modules of the build tree that the program registers when it starts.\n")
  foreach(target IN LISTS libraries)
    string(APPEND list_text "$<TARGET_FILE:${target}>\n")
  endforeach()
  if(TARGET Vortana3D)
    get_target_property(program_dir Vortana3D RUNTIME_OUTPUT_DIRECTORY)
    if(NOT program_dir)
      get_target_property(program_dir Vortana3D BINARY_DIR)
    endif()
    file(GENERATE OUTPUT ${program_dir}/Vortana3D.modules CONTENT "${list_text}")
  endif()
  # The same list beside the control factory: headless hosts (the demo
  # renderer, tools, tests) find the build's controls through it.
  if(TARGET Vortana3Dcom)
    file(GENERATE OUTPUT $<TARGET_FILE_DIR:Vortana3Dcom>/Vortana3D.modules CONTENT "${list_text}")
  endif()
endfunction()

# The program's data and desktop integration, and the Debian package.
function(vortana_install_data)
  # The coordinate-system catalogue is read beside the conversion library:
  # it lives with the data, and the library folder links to it.
  if(TARGET Qzconv)
    install(FILES $<TARGET_FILE_DIR:Qzconv>/Qzconv400.dat DESTINATION ${VORTANA_INSTALL_DATADIR} COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/conv/ui/ManualeCoord.html DESTINATION ${VORTANA_INSTALL_DATADIR}
            COMPONENT runtime)
    install(CODE "
      set(lib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VORTANA_INSTALL_LIBDIR}\")
      file(MAKE_DIRECTORY \"\${lib}\")
      file(REMOVE \"\${lib}/Qzconv400.dat\")
      file(CREATE_LINK ../../${VORTANA_INSTALL_DATADIR}/Qzconv400.dat \"\${lib}/Qzconv400.dat\" SYMBOLIC)
      " COMPONENT runtime)
  endif()
  set(desktop ${PROJECT_SOURCE_DIR}/apps/Vortana3D/desktop)
  install(FILES ${desktop}/vortana3d.desktop DESTINATION share/applications COMPONENT runtime)
  install(FILES ${desktop}/vortana3d-mime.xml DESTINATION share/mime/packages RENAME vortana3d.xml COMPONENT runtime)
  install(FILES ${desktop}/vortana3d.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT runtime)
endfunction()

function(vortana_package)
  string(REGEX MATCHALL "[0-9]+" parts "${VORTANA_VERSION}")
  list(GET parts 0 v1)
  list(GET parts 1 v2)
  list(GET parts 2 v3)
  set(CPACK_PACKAGE_NAME vortana3d)
  set(CPACK_PACKAGE_VENDOR "Brevant")
  set(CPACK_PACKAGE_CONTACT "Vortana 3D <vortana3d@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "3D territory viewer and its GIS libraries")
  set(CPACK_PACKAGE_VERSION "${v1}.${v2}.${v3}")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  # The package's dependencies are those of the libraries it links, as
  # dpkg-shlibdeps finds them; its own libraries are found beside them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/VortanaPackageConfig.cmake)
  set(CPACK_VORTANA_LIBDIR ${VORTANA_INSTALL_LIBDIR})
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
  include(CPack)
endfunction()
