# Compiles two one-line files with the include folders a host target gets
# from corvalin_headers: the public header must compile, a driver internal
# must not be found. Run by ctest (Layers.HostSeesOnlyThePublicHeaders) with
# -DCXX=compiler -DFLAGS=flags -DINCLUDES=folders -DWORK=scratch folder.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(args ${flags} -std=c++17 -fPIC -fsyntax-only)
foreach(dir ${INCLUDES})
  list(APPEND args -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/public.cpp "#include <corvalin/Corvalin>\nint main() { return ComCommunication() ? 1 : 0; }\n")
file(WRITE ${WORK}/internal.cpp "#include \"driver/CorvalinDriver.h\"\n")

execute_process(COMMAND ${CXX} ${args} ${WORK}/public.cpp RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a host cannot compile with the public header:\n${err}")
endif()
execute_process(COMMAND ${CXX} ${args} ${WORK}/internal.cpp RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "No such file")
  message(FATAL_ERROR "a host can include the driver's internals:\n${err}")
endif()
message(STATUS "a host sees the public headers and not the driver's internals")
