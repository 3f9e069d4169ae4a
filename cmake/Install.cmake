# What `cmake --install` puts down and `make package` packs: the library
# (libCorvalin.so.1.0.0, its SONAME link and the libCorvalin.so name hosts
# load), the public headers under include/corvalin/, corvalin-poll and
# corvalin-sim, the CMake package (Corvalin::Corvalin, Corvalin::Headers),
# corvalin.pc, and the copyright notice and changelog.
include(CMakePackageConfigHelpers)

set(CORVALIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Corvalin)

install(TARGETS Corvalin corvalin_headers EXPORT CorvalinTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CORVALIN_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvalin)
install(EXPORT CorvalinTargets NAMESPACE Corvalin:: DESTINATION ${CORVALIN_CMAKE_DIR})

configure_package_config_file(cmake/CorvalinConfig.cmake.in ${CMAKE_BINARY_DIR}/CorvalinConfig.cmake
                              INSTALL_DESTINATION ${CORVALIN_CMAKE_DIR})
# Same major version, same pointer size: an i386 library for i386 hosts.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/CorvalinConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/CorvalinConfig.cmake ${CMAKE_BINARY_DIR}/CorvalinConfigVersion.cmake
        DESTINATION ${CORVALIN_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so the same file serves
# /usr and any other prefix.
file(RELATIVE_PATH CORVALIN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" CORVALIN_PC_TO_PREFIX "${CORVALIN_PC_TO_PREFIX}")
configure_file(cmake/corvalin.pc.in ${CMAKE_BINARY_DIR}/corvalin.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/corvalin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Its copyright notice (Corvalin's own files and what is built into the
# programs from elsewhere) and the release history, where Debian keeps them;
# the history compressed as Debian wants it (gzip -9n: no name, no time stamp).
set(CORVALIN_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvalin)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS cmake/debian/changelog)
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip cmake/debian/changelog: ${gzip_result}")
endif()
install(FILES cmake/debian/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CORVALIN_DOC_DIR})

# The Debian package (make package): one i386 package with everything above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalin)
set(CPACK_PACKAGE_VENDOR "Corvalin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial PLC communication driver, its poll host and its device simulator")
# The description in lines of at most 80 columns, as dpkg and apt show it.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "libCorvalin.so, the driver an operator-panel runtime loads to talk to one"
       "family of PLCs over a serial link, with its headers, CMake and pkg-config"
       "files; corvalin-poll, a host that polls a PLC on a serial port;"
       "corvalin-sim, a device simulator on a pseudo-terminal; corvalin-replay and"
       "a Wireshark dissector for the poll host's captures.")
set(CPACK_PACKAGE_CONTACT "Corvalin developers <corvalin@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package's programs and library are stripped (install/strip): their debug
# information is the build machine's and names its source and build folders.
# The build tree and a plain cmake --install keep it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
# Dependencies from the linked libraries (dpkg-shlibdeps); the library's own
# shlibs entry. The library's folder is the loader's, so the package activates
# libc's ldconfig trigger, as Debian requires; CPack adds a postinst and postrm
# that run ldconfig as well (it writes them for every such library).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Its headers, CMake and pkg-config files need the i386 Qt headers to build a
# host with; the programs do not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS qtbase5-dev)
include(CPack)
