# Compiles two one-line files with the include folders a host target gets
# from corvalin_headers: the public header must compile, a driver internal
# must not be found; compiled as C, each public header with the records says
# it is C++. Run by ctest (Layers.HostSeesOnlyThePublicHeaders) with
# -DCXX=compiler -DFLAGS=flags -DINCLUDES=folders -DWORK=scratch folder.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(args_includes)
foreach(dir ${INCLUDES})
  list(APPEND args_includes -I${dir})
endforeach()
set(args ${flags} -std=c++17 -fPIC -fsyntax-only ${args_includes})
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
# A C host is told that the header is C++, in one error, not with Qt's, by
# each header that holds the records.
foreach(header Corvalin CorvalinApi.h HostRecords.h)
  file(WRITE ${WORK}/host.c "#include <corvalin/${header}>\n")
  execute_process(COMMAND ${CXX} ${flags} -x c -fsyntax-only ${args_includes} ${WORK}/host.c RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  string(REGEX MATCHALL "error:" errors "${err}")
  list(LENGTH errors errors)
  string(REPLACE "." "\\." pattern "error: #error \"corvalin/${header} is for C\\+\\+ hosts")
  if(rc EQUAL 0 OR NOT errors EQUAL 1 OR NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "a C host is not told that corvalin/${header} is C++:\n${err}")
  endif()
endforeach()
message(STATUS "a host sees the public headers and not the driver's internals; a C host is told the header is C++")
