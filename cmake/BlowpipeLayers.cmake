# Layers that the build enforces. Sources include headers by their path from the top of the
# source tree ("crypto/kernels.h", "filter/filter.h"), but the top itself is on no include path:
# it would make every header of the tree reachable from every target. Each folder whose headers
# other code includes has an include root of its own instead, in the build tree:
# <build>/layers/<folder>/ holds one entry, <folder>, a link to the folder in the source tree.
# A target reaches the headers of exactly the folders whose roots it is given, by its own rules
# or through the targets it links (PUBLIC or INTERFACE), so an include across the layers the
# wrong way finds no file and the build fails. tests/cmake/include_layers.cmake shows that it does.

# blowpipe_include_folder(<target> <PUBLIC|PRIVATE|INTERFACE> [<folder>]): the include root of
# <folder> (a folder at the top of the source tree; the current one when left out) on the
# target's include path, in that scope.
function(blowpipe_include_folder target scope)
  if(ARGC GREATER 2)
    set(folder ${ARGV2})
  else()
    cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  endif()
  if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
    message(FATAL_ERROR "blowpipe_include_folder(${target}): no folder ${folder} at the top of the tree")
  endif()
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()
