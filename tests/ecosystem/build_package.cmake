# The fixture of the package tests: builds the Debian packages as `make package` does (the
# package preset, its own tree) into BUILD/package/, and writes BUILD/status.txt: "ready", or
# "skipped: <why>" where this machine cannot build them, which the tests then report.
#   cmake -DSOURCE=<tree> -DBUILD=<dir> -DCXX=<compiler> -DCPACK=<cpack> -DWERROR=<ON|OFF>
#         [-DSKIP=<why>]
#         -P build_package.cmake
foreach(variable IN ITEMS SOURCE BUILD CXX CPACK WERROR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "build_package.cmake needs -D${variable}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${BUILD})
set(status_file ${BUILD}/status.txt)
file(REMOVE ${status_file})

function(skip why)
  message(STATUS "skipped: ${why}")
  file(WRITE ${status_file} "skipped: ${why}\n")
endfunction()

if(SKIP)
  skip("${SKIP}")
  return()
endif()
foreach(tool IN ITEMS dpkg-deb dpkg-shlibdeps)
  find_program(tool_path ${tool} NO_CACHE)
  if(NOT tool_path)
    skip("${tool} is not installed (package dpkg-dev)")
    return()
  endif()
  unset(tool_path)
endforeach()

# The builds get no job server from a make that runs the tests.
set(clean_environment ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
                      --unset=DESTDIR)
execute_process(
  COMMAND ${clean_environment} ${CMAKE_COMMAND} --preset package -B ${BUILD}
          -DCMAKE_CXX_COMPILER=${CXX} -DBLOWPIPE_WERROR=${WERROR}
  WORKING_DIRECTORY ${SOURCE}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  # The package requires every optional dependency; a machine without one cannot build it.
  if(output MATCHES "([A-Za-z0-9]+) was not found, and (BLOWPIPE_[A-Z_]+) is ON[^(]*\\(sudo apt-get install ([^)]+)\\)")
    skip("${CMAKE_MATCH_1} is not installed (package ${CMAKE_MATCH_3}), which the packages require")
    return()
  endif()
  message(FATAL_ERROR "configuring the package tree failed:\n${output}")
endif()
execute_process(
  COMMAND ${clean_environment} ${CMAKE_COMMAND} --build ${BUILD} -j 4
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the package tree failed:\n${output}")
endif()
file(REMOVE_RECURSE ${BUILD}/package)
execute_process(
  COMMAND ${clean_environment} ${CPACK} --config ${BUILD}/CPackConfig.cmake
          -B ${BUILD}/package
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()
message(STATUS "${output}")
file(WRITE ${status_file} "ready\n")
