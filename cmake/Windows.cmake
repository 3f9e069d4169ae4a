# What the Windows build (cmake/mingw32.cmake) does differently: the library
# is Corvalin.dll, with a version resource; every driver module built into it,
# and every test program that links a module itself, defines what
# CORVALIN_EXPORT marks instead of importing it from the DLL; the Linux programs (simulator, poll host,
# benchmarks, fuzzers: pseudo-terminals, termios, signals) are left out; the
# Windows host example is built and run instead.
set(CORVALIN_TOOLS OFF)

set_target_properties(Corvalin PROPERTIES PREFIX "")
# Its version resource: the project version, as the zip's name has it.
enable_language(RC)
configure_file(cmake/Corvalin.rc.in ${CMAKE_BINARY_DIR}/Corvalin.rc @ONLY)
target_sources(Corvalin PRIVATE ${CMAKE_BINARY_DIR}/Corvalin.rc)
foreach(module corvalin_address corvalin_protocol corvalin_cache corvalin_varlist corvalin_driver)
  target_compile_definitions(${module} PUBLIC CORVALIN_BUILDING_LIBRARY)
endforeach()

add_subdirectory(examples/host-win)
