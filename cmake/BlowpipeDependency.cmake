# Optional dependencies that say what became of them. Each is a cache setting with three values:
# AUTO (the default) uses the dependency if it is found and says so either way; ON makes its
# absence a configure error, so that a build that must have it (the package) cannot quietly lose
# it; OFF leaves it out. CMake's boolean spellings (YES, TRUE, 1, NO, FALSE, 0, ...) mean ON and OFF.

# blowpipe_dependency_setting(<variable> <description>): declares the setting and sets
# <variable>_MODE in the caller to AUTO, ON or OFF; any other value fails the configure step.
function(blowpipe_dependency_setting variable description)
  set(${variable} AUTO CACHE STRING "${description}: AUTO (if found), ON (required) or OFF")
  set_property(CACHE ${variable} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${variable}}" value)
  if(value STREQUAL "AUTO")
    set(mode AUTO)
  elseif(value MATCHES "^(ON|YES|Y|TRUE|1)$")
    set(mode ON)
  elseif(value MATCHES "^(OFF|NO|N|FALSE|0)$")
    set(mode OFF)
  else()
    message(FATAL_ERROR "${variable} is \"${${variable}}\"; it must be AUTO, ON or OFF")
  endif()
  set(${variable}_MODE ${mode} PARENT_SCOPE)
endfunction()

# blowpipe_dependency_outcome(<variable> <found> <name> <package> <without>): reports what became
# of the dependency <name> (the Debian package <package> provides it); <without> says what the
# build lacks when it is not used. Fails the configure step when the setting is ON and <found>
# is false.
function(blowpipe_dependency_outcome variable found name package without)
  if(${variable}_MODE STREQUAL "OFF")
    message(STATUS "${name}: off (${variable}=OFF), so ${without}")
  elseif(found)
    message(STATUS "${name}: found, used (${variable}=${${variable}_MODE})")
  elseif(${variable}_MODE STREQUAL "ON")
    message(FATAL_ERROR "${name} was not found, and ${variable} is ON, which requires it. "
                        "Install it (sudo apt-get install ${package}), or configure with "
                        "-D${variable}=AUTO to build without it.")
  else()
    message(WARNING "${name} was not found, so ${without}. Install it (sudo apt-get install "
                    "${package}) and configure again; -D${variable}=ON makes its absence an error.")
  endif()
endfunction()
