# Install rules: the programs with their manual pages, and the library with its headers, its
# CMake package (find_package(blowpipe)) and its pkg-config file. Each rule belongs to one of two
# components, which the Debian packages follow (cmake/BlowpipePackage.cmake): "programs" (package
# blowpipe) and "development" (package libblowpipe-dev). A plain install installs both.
include(CMakePackageConfigHelpers)

# Before 1.0 a minor release may change the interface, so the soname and the CMake package's
# compatibility follow major.minor; from 1.0 on, the major version alone.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(BLOWPIPE_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(BLOWPIPE_PACKAGE_COMPATIBILITY SameMinorVersion)
else()
  set(BLOWPIPE_SOVERSION ${PROJECT_VERSION_MAJOR})
  set(BLOWPIPE_PACKAGE_COMPATIBILITY SameMajorVersion)
endif()

set(BLOWPIPE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/blowpipe)
find_program(BLOWPIPE_GZIP gzip)
mark_as_advanced(BLOWPIPE_GZIP)

# blowpipe_program(<target> [SELF_CONTAINED [LINKING <library>...]]): a program of the project,
# built at the top of the build tree and installed in bin/, linked as blowpipe_link_runtime()
# (cmake/BlowpipeLinking.cmake) has it.
function(blowpipe_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  blowpipe_link_runtime(${target} ${ARGN})
  if(NOT BLOWPIPE_INSTALL)
    return()
  endif()
  if(BUILD_SHARED_LIBS)
    # Finds the library relative to itself, so the installed tree works under any prefix.
    file(RELATIVE_PATH library_from_program
      /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${library_from_program}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
endfunction()

# blowpipe_man_page(<name>.<section>): the manual page man/<name>.<section>.in, configured with
# the project's version into man/ of the build tree and installed compressed, as man-db reads it.
function(blowpipe_man_page page)
  string(REGEX MATCH "[^.]+$" section ${page})
  set(built ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${built} @ONLY)
  if(NOT BLOWPIPE_INSTALL)
    return()
  endif()
  if(BLOWPIPE_GZIP)
    # -n leaves out the name and time stamp, so the same page gives the same bytes.
    add_custom_command(OUTPUT ${built}.gz
      COMMAND ${BLOWPIPE_GZIP} -9 -n -f -k ${built}
      DEPENDS ${built}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    add_custom_target(man_${page} ALL DEPENDS ${built}.gz)
    install(FILES ${built}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
      COMPONENT programs)
  else()
    install(FILES ${built} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT programs)
  endif()
endfunction()

# blowpipe_bash_completion(<program>): completion/<program>, installed where bash-completion
# looks for a command's completion when it is first completed (share/bash-completion/completions
# under the prefix; /usr/local/share is on its search path, as /usr/share is).
function(blowpipe_bash_completion program)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/${program}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT programs)
endfunction()

# blowpipe_install_library(<target>): the library, its public headers, the CMake package that
# gives blowpipe::blowpipe, and blowpipe.pc.
function(blowpipe_install_library target)
  # A shared library is what the programs run with; its unversioned link name is for building.
  install(TARGETS ${target} EXPORT blowpipe-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT programs
      NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  install(EXPORT blowpipe-targets
    NAMESPACE blowpipe::
    FILE blowpipe-targets.cmake
    DESTINATION ${BLOWPIPE_CMAKE_PACKAGE_DIR}
    COMPONENT development)

  set(package_build_dir ${PROJECT_BINARY_DIR}/cmake)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/blowpipe-config.cmake.in
    ${package_build_dir}/blowpipe-config.cmake
    INSTALL_DESTINATION ${BLOWPIPE_CMAKE_PACKAGE_DIR})
  write_basic_package_version_file(${package_build_dir}/blowpipe-config-version.cmake
    COMPATIBILITY ${BLOWPIPE_PACKAGE_COMPATIBILITY})
  install(FILES
    ${package_build_dir}/blowpipe-config.cmake
    ${package_build_dir}/blowpipe-config-version.cmake
    DESTINATION ${BLOWPIPE_CMAKE_PACKAGE_DIR}
    COMPONENT development)

  # blowpipe.pc is relocatable: it finds the prefix from where it stands (pkg-config's pcfiledir,
  # the folder that holds it), so it is written now, at configure time, and serves any
  # `--prefix`, a DESTDIR staging and a moved tree alike. An absolute libdir is a place of its
  # own, and the prefix is then the configured one. So is /usr, where the system's own packages
  # go and nothing moves: pkg-config drops -I/usr/include only when it reads that plain path.
  set(pc_destination ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(pc_prefix ${CMAKE_INSTALL_PREFIX})
  else()
    file(RELATIVE_PATH prefix_from_pc_dir /prefix/${pc_destination} /prefix)
    string(REGEX REPLACE "/$" "" prefix_from_pc_dir ${prefix_from_pc_dir})
    set(pc_prefix "\${pcfiledir}/${prefix_from_pc_dir}")
  endif()
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE ${CMAKE_INSTALL_${kind}})
      set(pc_${kind} ${CMAKE_INSTALL_${kind}})
    else()
      set(pc_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/blowpipe.pc.in ${package_build_dir}/blowpipe.pc @ONLY)
  install(FILES ${package_build_dir}/blowpipe.pc DESTINATION ${pc_destination}
    COMPONENT development)
endfunction()
