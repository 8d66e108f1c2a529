# Which headers a target's sources can include, as the compiler finds them on the target's
# include path. Each header of MAY must compile alone; each header of MAY_NOT must fail to, for
# the one reason that the file is not found, so that an include across the layers the wrong way
# fails to build.
#
# cmake -DCXX=<compiler> -DTARGET=<name> "-DINCLUDES=<dir>|..." "-DDEFINITIONS=<name=value>|..."
#       "-DMAY=<header>|..." "-DMAY_NOT=<header>|..." -DWORK=<scratch directory>
#       -P include_layers.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable IN ITEMS CXX TARGET INCLUDES DEFINITIONS MAY MAY_NOT WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "include_layers.cmake: ${variable} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" definitions "${DEFINITIONS}")
string(REPLACE "|" ";" may "${MAY}")
string(REPLACE "|" ";" may_not "${MAY_NOT}")
set(flags -std=c++20 -fsyntax-only)
foreach(directory IN LISTS includes)
  list(APPEND flags -I${directory})
endforeach()
foreach(definition IN LISTS definitions)
  list(APPEND flags -D${definition})
endforeach()

file(MAKE_DIRECTORY ${WORK})
set(failures "")
set(index 0)
foreach(expectation IN ITEMS compiles not_found)
  if(expectation STREQUAL "compiles")
    set(headers ${may})
  else()
    set(headers ${may_not})
  endif()
  foreach(header IN LISTS headers)
    math(EXPR index "${index} + 1")
    set(probe ${WORK}/probe_${index}.cpp)
    file(WRITE ${probe} "#include \"${header}\"\n")
    execute_process(COMMAND ${CXX} ${flags} ${probe}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(expectation STREQUAL "compiles" AND NOT status EQUAL 0)
      string(APPEND failures "${TARGET} may include ${header}, but it does not compile:\n${output}\n")
    elseif(expectation STREQUAL "not_found")
      string(REGEX MATCH "No such file or directory|file not found" not_found "${output}")
      if(status EQUAL 0)
        string(APPEND failures "${TARGET} may not include ${header}, but it compiles\n")
      elseif(NOT not_found OR NOT output MATCHES "${header}")
        string(APPEND failures
          "${TARGET} may not include ${header}; it fails, but not as a file not found:\n${output}\n")
      endif()
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${TARGET}: includes ${MAY}; finds none of ${MAY_NOT}")
