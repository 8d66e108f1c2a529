# How the programs are linked. Each carries its own copy of libstdc++ and libgcc, so that
# starting one loads no C++ runtime: most of a short run is the start. Where they can, they carry
# the C library as well, each a static position-independent program (-static-pie), which the
# kernel maps alone, with no dynamic loader, no libc.so.6 to map and relocate, and its address
# space randomised as before: the two filters, which callers start once per file, and
# blowpipe-findkey where libmagic and zlib have static archives that link into one. Every link
# option that protects the program once it runs is hardening's (cmake/BlowpipeHardening.cmake).
#
# What was decided is kept on the targets, as their property BLOWPIPE_SELF_CONTAINED, and read
# from there by whoever needs it (blowpipe_program() calls, the tests' definitions, through
# $<TARGET_PROPERTY:...>): a property exists only once its target does and names what it is
# about, where a variable passed up from a folder or a global or cached name could be read
# before it is set (a cached one keeping the previous configure's value) and says of itself
# neither.
define_property(TARGET PROPERTY BLOWPIPE_SELF_CONTAINED
  BRIEF_DOCS "On a program: it carries the C library (a static PIE). On a library that links \
outside ones: they come from static archives that such a program can take.")

# ON links the system's shared libraries instead, whose updates then reach the programs, as
# distributions prefer (the package preset does).
option(BLOWPIPE_SHARED_RUNTIME
  "Link the programs with the shared C library, libstdc++ and libgcc_s" OFF)

# Whether the programs may carry the C library: not where the runtime is shared, nor under the
# sanitizers, whose runtimes need the dynamic loader, nor where the toolchain cannot link a
# static position-independent program.
set(BLOWPIPE_SELF_CONTAINED_PROGRAMS OFF)
if(NOT BLOWPIPE_SHARED_RUNTIME AND NOT BUILD_SHARED_LIBS AND NOT BLOWPIPE_SANITIZE
   AND NOT BLOWPIPE_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -static-pie BLOWPIPE_LINKS_STATIC_PIE)
  if(BLOWPIPE_LINKS_STATIC_PIE)
    set(BLOWPIPE_SELF_CONTAINED_PROGRAMS ON)
  else()
    message(STATUS "The programs link the shared C library: this toolchain cannot link "
                   "-static-pie (it needs glibc's rcrt1.o and libc.a, package libc6-dev)")
  endif()
endif()

# blowpipe_link_runtime(<target> [SELF_CONTAINED [LINKING <library>...]]): links a program with
# its own copy of the C++ runtime, and with SELF_CONTAINED of the C library too, where the build
# allows it and each <library> has BLOWPIPE_SELF_CONTAINED; records which on the program. A
# shared libblowpipe brings the shared C++ runtime along, and a static copy in the program beside
# it would make two C++ runtimes in one process.
function(blowpipe_link_runtime target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SELF_CONTAINED" "" "LINKING")
  set(self_contained ${arg_SELF_CONTAINED})
  foreach(library IN LISTS arg_LINKING)
    get_target_property(library_allows ${library} BLOWPIPE_SELF_CONTAINED)
    if(NOT library_allows)
      set(self_contained OFF)
    endif()
  endforeach()
  if(BLOWPIPE_SHARED_RUNTIME OR BUILD_SHARED_LIBS OR NOT BLOWPIPE_SELF_CONTAINED_PROGRAMS)
    set(self_contained OFF)
  endif()
  set_target_properties(${target} PROPERTIES BLOWPIPE_SELF_CONTAINED ${self_contained})
  if(BLOWPIPE_SHARED_RUNTIME OR BUILD_SHARED_LIBS)
    return()
  endif()
  if(self_contained)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE -static-pie)
  else()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# blowpipe_link_findkey_libraries(<library> LIBMAGIC <found> ZLIB <found>): links <library>,
# blowpipe-findkey's search, with libmagic and zlib as the calling folder found them (pkg-config's
# LIBMAGIC_* or else LIBMAGIC_INCLUDE_DIR and LIBMAGIC_LIBRARY; ZLIB::ZLIB). Where the programs
# carry the C library, they come from their static archives, in the order pkg-config --static
# gives, PUBLIC so that the tests link the same copies: mapping and relocating the shared
# libmagic, liblzma, libbz2, zlib, libm and C library cost blowpipe-findkey about a third of its
# run on a small input. Without the archives, or where they do not link into a static
# position-independent program, it links the shared libraries. Sets BLOWPIPE_SELF_CONTAINED on
# <library> to which.
function(blowpipe_link_findkey_libraries library)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LIBMAGIC;ZLIB" "")
  set(archives "")
  set(self_contained OFF)
  if(BLOWPIPE_SELF_CONTAINED_PROGRAMS)
    set(archive_names "")
    if(arg_LIBMAGIC AND LIBMAGIC_STATIC_LIBRARIES)
      # pkg-config --static names what libmagic needs after it: liblzma, libbz2, zlib.
      list(APPEND archive_names ${LIBMAGIC_STATIC_LIBRARIES})
    elseif(arg_LIBMAGIC)
      list(APPEND archive_names magic)
    endif()
    if(arg_ZLIB)
      list(APPEND archive_names z)
    endif()
    list(REMOVE_DUPLICATES archive_names)
    set(missing "")
    foreach(name IN LISTS archive_names)
      find_library(BLOWPIPE_ARCHIVE_${name} NAMES lib${name}.a HINTS ${LIBMAGIC_STATIC_LIBRARY_DIRS})
      mark_as_advanced(BLOWPIPE_ARCHIVE_${name})
      if(BLOWPIPE_ARCHIVE_${name})
        list(APPEND archives ${BLOWPIPE_ARCHIVE_${name}})
      else()
        list(APPEND missing lib${name}.a)
      endif()
    endforeach()
    if(NOT missing)
      include(CheckCXXSourceCompiles)
      set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
      set(CMAKE_REQUIRED_FLAGS -fPIE)
      set(CMAKE_REQUIRED_LIBRARIES ${archives})
      set(probe "int main() { return 0; }")
      if(arg_LIBMAGIC)
        set(probe "#include <magic.h>\nint main() { return magic_open(MAGIC_NONE) == nullptr; }")
      endif()
      check_cxx_source_compiles("${probe}" BLOWPIPE_FINDKEY_LINKS_ARCHIVES)
      if(NOT BLOWPIPE_FINDKEY_LINKS_ARCHIVES)
        set(missing "archives that link into a static position-independent program")
      endif()
    endif()
    if(missing)
      message(STATUS "blowpipe-findkey links the shared C library: no ${missing}")
    else()
      set(self_contained ON)
    endif()
  endif()
  set_target_properties(${library} PROPERTIES BLOWPIPE_SELF_CONTAINED ${self_contained})

  if(self_contained)
    target_include_directories(${library} PUBLIC ${LIBMAGIC_INCLUDE_DIRS} ${ZLIB_INCLUDE_DIRS})
    target_link_libraries(${library} PUBLIC ${archives})
    return()
  endif()
  if(arg_LIBMAGIC AND TARGET PkgConfig::LIBMAGIC)
    target_link_libraries(${library} PRIVATE PkgConfig::LIBMAGIC)
  elseif(arg_LIBMAGIC)
    target_include_directories(${library} PRIVATE ${LIBMAGIC_INCLUDE_DIR})
    target_link_libraries(${library} PRIVATE ${LIBMAGIC_LIBRARY})
  endif()
  if(arg_ZLIB)
    target_link_libraries(${library} PUBLIC ZLIB::ZLIB)
  endif()
endfunction()
