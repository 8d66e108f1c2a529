# The Debian packages (`make package`), as a distribution ships them: blowpipe (the programs and
# their manual pages), libblowpipe-dev (the static library, its headers, its CMake package and
# its pkg-config file) and blowpipe-dbgsym (the programs' debug information, by build ID, so that
# the failure report's addresses resolve against the stripped programs). Each package carries
# /usr/share/doc/<package>/copyright (machine-readable, from LICENSE) and changelog.Debian.gz.
# The programs keep their debug information only when the tree is built with it (the package
# preset: -g), and CPack moves it into the dbgsym package as it strips them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME blowpipe)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(BLOWPIPE_PACKAGE_MAINTAINER "blowpipe maintainers <blowpipe@localhost>"
  CACHE STRING "The Maintainer field of the Debian packages and their changelogs")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BLOWPIPE_PACKAGE_MAINTAINER})
# The packaging's own revision of the upstream version; the changelog's entry carries both.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(BLOWPIPE_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE blowpipe)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the shared libraries the binaries need (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME blowpipe)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DEBUGINFO_PACKAGE ON)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "\
decryption filter for Blowfish CFB-8 data
blowpipe reads Blowfish CFB-8 ciphertext on standard input and writes the
plaintext to standard output, or a fixed failure report and exit status 217;
blowpipe-encrypt is its inverse, and blowpipe-findkey recovers a lost key
setting from the ciphertext. Only the first byte of the key setting keys the
cipher: 8 effective key bits, which protects nothing. The filter exists to
read data stored in this format.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libblowpipe-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "\
C++20 library of Blowfish, SHA-1 and Base64 components
libblowpipe offers Blowfish (ECB, CBC and CFB-8), SHA-1, passphrase keying and
Base64 for C++20 programs, with an owner model for its components.
This package holds the static library, its headers, its CMake package
(find_package(blowpipe)) and its pkg-config file (blowpipe.pc).")
# Each package's description starts with its own summary, which dpkg -l shows: with a summary of
# the whole project set (CPack takes the project's DESCRIPTION), CPack would put that one line
# above both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")

# The documents every package carries. They are installed only for the packages (EXCLUDE_FROM_ALL):
# `make install` puts no Debian files under /usr/local.
set(package_doc_dir ${PROJECT_BINARY_DIR}/package-doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
if(NOT license_text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line followed by the licence's terms")
endif()
set(BLOWPIPE_COPYRIGHT ${CMAKE_MATCH_1})
# A DEP-5 licence paragraph: each line indented by one space, a blank line written " .".
string(STRIP "${CMAKE_MATCH_2}" license_terms)
string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REPLACE "\n" "\n " BLOWPIPE_LICENSE_TERMS " ${license_terms}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${package_doc_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.Debian.in ${package_doc_dir}/changelog.Debian
  @ONLY)
if(NOT BLOWPIPE_GZIP)
  message(FATAL_ERROR "gzip is needed for the Debian packages' changelogs")
endif()
# -9n: the compression Debian policy asks for, without a name or time stamp, so the same
# changelog gives the same bytes.
add_custom_command(OUTPUT ${package_doc_dir}/changelog.Debian.gz
  COMMAND ${BLOWPIPE_GZIP} -9 -n -f -k ${package_doc_dir}/changelog.Debian
  DEPENDS ${package_doc_dir}/changelog.Debian
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${package_doc_dir}/changelog.Debian.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} component_upper)
  install(FILES ${package_doc_dir}/copyright ${package_doc_dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${component_upper}_PACKAGE_NAME}
    COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endforeach()

# The static library loses its debug information and its unneeded sections, as Debian strips
# one; the programs lose their .comment sections and are stripped by CPack itself, which keeps
# their debug information apart.
find_program(BLOWPIPE_STRIP NAMES ${CMAKE_STRIP} strip)
find_program(BLOWPIPE_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
mark_as_advanced(BLOWPIPE_STRIP BLOWPIPE_OBJCOPY)
set(CPACK_PRE_BUILD_SCRIPTS)
foreach(script IN ITEMS strip-static-libraries strip-program-comments)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${script}.cmake.in
    ${PROJECT_BINARY_DIR}/cmake/${script}.cmake @ONLY)
  list(APPEND CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/cmake/${script}.cmake)
endforeach()
# dpkg-deb comes with dpkg itself, so any Debian machine that builds the package has it.
find_program(BLOWPIPE_DPKG_DEB dpkg-deb)
mark_as_advanced(BLOWPIPE_DPKG_DEB)
if(BLOWPIPE_DPKG_DEB)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/repair-dbgsym.cmake.in
    ${PROJECT_BINARY_DIR}/cmake/repair-dbgsym.cmake @ONLY)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/cmake/repair-dbgsym.cmake)
else()
  message(STATUS "dpkg-deb not found: the dbgsym package keeps CPack's md5sums and has no documents")
endif()
include(CPack)
