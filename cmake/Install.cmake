# What `cmake --install` puts into a prefix: the two programs, the cabinet
# library with its header, pkg-config file and CMake package, the manual
# pages and the papers. Test stand-ins and test builds of the programs stay
# in the build tree.
include(CMakePackageConfigHelpers)

install(TARGETS Update cabtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET mgcab)
  set_target_properties(mgcab_static PROPERTIES EXPORT_NAME mgcab_static)
  install(TARGETS mgcab mgcab_static EXPORT mgcabTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/fdi/fdi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mgcab)

  set(mgcab_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/mgcab)
  install(EXPORT mgcabTargets NAMESPACE mgcab:: DESTINATION ${mgcab_cmake_dir})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/mgcabConfig.cmake.in
    ${CMAKE_BINARY_DIR}/mgcabConfig.cmake INSTALL_DESTINATION ${mgcab_cmake_dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/mgcabConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/mgcabConfig.cmake ${CMAKE_BINARY_DIR}/mgcabConfigVersion.cmake
    DESTINATION ${mgcab_cmake_dir})

  # The prefix given to `cmake --install --prefix` is only known at install
  # time, so the pkg-config file finds it relative to its own folder.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(mgcab_pc_prefix "${CMAKE_INSTALL_PREFIX}")
    set(mgcab_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH mgcab_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
    set(mgcab_pc_prefix "\${pcfiledir}/${mgcab_up}")
    set(mgcab_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(mgcab_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(mgcab_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/mgcab.pc.in ${CMAKE_BINARY_DIR}/mgcab.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/mgcab.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

file(GLOB mg_man_pages ${CMAKE_SOURCE_DIR}/man/*.1)
install(FILES ${mg_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(paper LICENSE CHANGELOG.md README.md)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${paper})
    install(FILES ${CMAKE_SOURCE_DIR}/${paper} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endforeach()
