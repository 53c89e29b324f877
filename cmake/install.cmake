# The install tree: the tool with its man page, bash completion, README,
# licence and examples (a crontab, a systemd service and timer), and the
# ping library as a package for other programs (its public headers, a
# CMake package and a pkg-config file).
#
# The library is static only, with no ABI promise across versions: a
# program is compiled against the header of the version it links (the header
# still shows std::string and the layout of Cmd, which a shared library would
# have to freeze). Before 1.0, versions that share a minor number keep the
# interface: the CMake package's version check and the pkg-config file's
# description say the same. The tool links it the same way, which keeps its
# start-up free of one more shared object to map and relocate.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The generic names ping/ and libping would claim space that belongs to no
# one in the shared directories: the header sits in a directory of the
# project's own, so that programs still write #include <ping/ping.h>.
set(kelvane_includedir ${CMAKE_INSTALL_INCLUDEDIR}/kelvane)
set(kelvane_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/kelvane)
set_target_properties(ping PROPERTIES OUTPUT_NAME kelvane-ping
                      EXPORT_NAME ping)
target_include_directories(ping PUBLIC
                           $<INSTALL_INTERFACE:${kelvane_includedir}>)
# Callers compile the public header as C++20 too.
target_compile_features(ping PUBLIC cxx_std_20)

install(TARGETS kelvane)
install(FILES doc/kelvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/kelvane.bash-completion RENAME kelvane
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY doc/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

install(TARGETS ping EXPORT kelvane-targets)
install(FILES ping/ping.h ping/command.h ping/error.h ping/io.h ping/report.h
        DESTINATION ${kelvane_includedir}/ping)
install(EXPORT kelvane-targets NAMESPACE kelvane::
        DESTINATION ${kelvane_cmakedir})
configure_package_config_file(cmake/kelvane-config.cmake.in
                              kelvane-config.cmake
                              INSTALL_DESTINATION ${kelvane_cmakedir})
# Before 1.0 a new minor version may change the interface.
write_basic_package_version_file(kelvane-config-version.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvane-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kelvane-config-version.cmake
        DESTINATION ${kelvane_cmakedir})

# The pkg-config file is written at install time, so that it names the
# prefix in force then, also one given as cmake --install --prefix.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(pc_libdir [[${pc_LIBDIR}]])
  set(pc_includedir [[${pc_INCLUDEDIR}/kelvane]])
  set(pc_version [[${PROJECT_VERSION}]])
  set(pc_url [[${KELVANE_HOMEPAGE}]])
  configure_file([[${CMAKE_CURRENT_SOURCE_DIR}/cmake/kelvane-ping.pc.in]]
                 [[${CMAKE_CURRENT_BINARY_DIR}/kelvane-ping.pc]] @ONLY)")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvane-ping.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
