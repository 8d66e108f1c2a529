# The Debian package (`make package`): one package with the programs, their manual pages, the
# library, its headers, its CMake package and its pkg-config file, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME blowpipe)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decryption filter for Blowfish CFB-8 data, and its C++ library")
set(CPACK_PACKAGE_DESCRIPTION "\
blowpipe reads Blowfish CFB-8 ciphertext on standard input and writes the plaintext to standard
output, or a fixed failure report and exit status 217; blowpipe-encrypt is its inverse, and
blowpipe-findkey recovers a lost key setting from the ciphertext. Only the first byte of the key
setting keys the cipher: 8 effective key bits, which protects nothing. The filter exists to read
data stored in this format.
The package also holds libblowpipe, a small C++20 library (Blowfish ECB/CBC/CFB-8, SHA-1,
Base64), with its headers, its CMake package and its pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(BLOWPIPE_PACKAGE_MAINTAINER "blowpipe maintainers <blowpipe@localhost>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BLOWPIPE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies come from the shared libraries the binaries need (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()
include(CPack)
