# The hardening Debian builds its packages with (dpkg-buildflags with
# hardening=+all): checked string functions (_FORTIFY_SOURCE=2), format
# strings that cannot come from data, stack guards, and a read-only table of
# resolved symbols (-z relro -z now); programs are position-independent
# already (CMAKE_POSITION_INDEPENDENT_CODE). ELF builds only, and not the
# sanitizer and fuzz builds, whose instrumentation does these checks its own
# way. A builder whose own flags already choose a level of fortification or
# stack guard (a distribution's CXXFLAGS) keeps that choice.
#
# Included before the driver's modules: they get the stack guard of functions
# with character buffers (-fstack-protector). corvalin_harden_programs(),
# called after them, gives everything built later (the programs, their
# modules, tests and benchmarks) the guard of every function with a local
# array or a local whose address is taken (-fstack-protector-strong); in the
# driver that guard cost 49 instructions of a poll pair's 1,481 (3.3 %, Read16
# at 10 variables, callgrind), the plain one none.
set(CORVALIN_HARDEN OFF)
if(NOT WIN32 AND NOT CORVALIN_SANITIZE AND NOT CORVALIN_THREAD_SANITIZE AND NOT CORVALIN_FUZZ)
  set(CORVALIN_HARDEN ON)
endif()
set(CORVALIN_HARDEN_STACK OFF)
if(CORVALIN_HARDEN AND NOT CMAKE_CXX_FLAGS MATCHES "stack-protector")
  set(CORVALIN_HARDEN_STACK ON)
endif()

if(CORVALIN_HARDEN)
  add_compile_options(-Wformat -Werror=format-security)
  # Fortification needs the optimizer: not in a Debug build.
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
if(CORVALIN_HARDEN_STACK)
  add_compile_options(-fstack-protector)
endif()

macro(corvalin_harden_programs)
  if(CORVALIN_HARDEN_STACK)
    add_compile_options(-fstack-protector-strong)
  endif()
endmacro()
