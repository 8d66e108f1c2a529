# Hardening of everything the project compiles and links, as Debian builds its packages
# (dpkg-buildflags with hardening=+all) and with the branch protection it adds on x86-64:
#   -fstack-protector-strong   a canary in each frame that holds an array or a local whose
#                              address is taken, checked on return (the format parsers of
#                              blowpipe-findkey read attacker-chosen bytes into such frames)
#   -D_FORTIFY_SOURCE=2        the checked forms of the C library's copies where the compiler
#                              knows the sizes; only where optimising, which it needs
#   -fcf-protection            indirect-branch targets and returns marked for CET, which a CPU
#                              without it runs as no-ops
#   -Wformat -Werror=format-security
#   -z relro -z now            the relocated data and the GOT read-only once the program has
#                              started; a static PIE relocates itself and applies the same
# The kernels keep these flags but _FORTIFY_SOURCE, which costs one of them a fifth of its speed
# and checks nothing in any of them (crypto/CMakeLists.txt). The sanitizer and fuzz builds leave
# out _FORTIFY_SOURCE, whose checked functions AddressSanitizer does not intercept: its checks
# would then miss the calls they ought to see.
option(BLOWPIPE_HARDENING "Build with stack canaries, _FORTIFY_SOURCE, CET markers and -z relro -z now" ON)
if(NOT BLOWPIPE_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
check_cxx_compiler_flag(-fcf-protection BLOWPIPE_HAVE_CF_PROTECTION)
if(BLOWPIPE_HAVE_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()
if(NOT BLOWPIPE_SANITIZE AND NOT BLOWPIPE_FUZZ)
  # A toolchain that sets its own level first (Ubuntu's) keeps it without a redefinition warning.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
