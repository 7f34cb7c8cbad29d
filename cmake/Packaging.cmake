# Installation: the program and its reference file in one folder (it reads
# cfg/define.ecf beside its own executable), a link to it in bin/, the desktop
# entry and icons in the standard places; CPack turns that into a .deb.
include(GNUInstallDirs)

set(QUORWIN_APP_DIR ${CMAKE_INSTALL_LIBDIR}/quorwin-discovery)

if(TARGET quorwin-discovery)
  install(TARGETS quorwin-discovery RUNTIME DESTINATION ${QUORWIN_APP_DIR})
  install(FILES ${CMAKE_BINARY_DIR}/bin/cfg/define.ecf DESTINATION ${QUORWIN_APP_DIR}/cfg)
  # A relative link, so the package can be installed under any prefix.
  install(CODE "
    set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bindir}\")
    file(CREATE_LINK ../${QUORWIN_APP_DIR}/quorwin-discovery \"\${bindir}/quorwin-discovery\" SYMBOLIC)
  ")
  install(FILES ${CMAKE_SOURCE_DIR}/res/quorwin-discovery.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 32 48 64 128)
    if(EXISTS ${CMAKE_SOURCE_DIR}/res/icons/quorwin-${size}.png)
      install(FILES ${CMAKE_SOURCE_DIR}/res/icons/quorwin-${size}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME quorwin-discovery.png)
    endif()
  endforeach()
endif()
install(TARGETS quorwin-ecf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The command line beside the window's executable, so that it reads the same
# cfg/define.ecf (the reference file is looked up beside the real executable,
# links resolved); the command itself in bin/ as a relative link.
if(TARGET quorwin-cli)
  install(TARGETS quorwin-cli RUNTIME DESTINATION ${QUORWIN_APP_DIR})
  if(NOT TARGET quorwin-discovery)
    install(FILES ${CMAKE_BINARY_DIR}/bin/cfg/define.ecf DESTINATION ${QUORWIN_APP_DIR}/cfg)
  endif()
  install(CODE "
    set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bindir}\")
    file(CREATE_LINK ../${QUORWIN_APP_DIR}/quorwin-cli \"\${bindir}/quorwin-cli\" SYMBOLIC)
  ")
  install(FILES ${CMAKE_SOURCE_DIR}/tools/cli/quorwin-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/cli/quorwin-cli.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorwin-cli)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorwin-discovery)
set(CPACK_PACKAGE_VENDOR "Quorwin")
set(CPACK_PACKAGE_CONTACT "Quorwin Discovery developers <dev@quorwin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find managed Ethernet switches and change their settings")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a platform plugin (xcb) that no shared library dependency names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
