# Installation of the native build: the shared library, the header, a CMake
# package (find_package(teskor32), target teskor32::teskor32), a pkg-config
# file, and the tool with its man page and bash completion.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS teskor32 EXPORT teskor32Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/teskor32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(TESKOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/teskor32)
install(EXPORT teskor32Targets NAMESPACE teskor32:: DESTINATION ${TESKOR_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/package/teskor32Config.cmake.in
  ${CMAKE_BINARY_DIR}/package/teskor32Config.cmake INSTALL_DESTINATION ${TESKOR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/teskor32ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/teskor32Config.cmake ${CMAKE_BINARY_DIR}/package/teskor32ConfigVersion.cmake
  DESTINATION ${TESKOR_CMAKE_DIR})

file(RELATIVE_PATH TESKOR_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${CMAKE_SOURCE_DIR}/cmake/package/teskor32.pc.in ${CMAKE_BINARY_DIR}/package/teskor32.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/teskor32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET teskor)
  # The installed tool finds the installed library beside it.
  set_target_properties(teskor PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS teskor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/tools/teskor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/tools/teskor.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME teskor)
endif()
