# SPDX-License-Identifier: GPL-3.0-or-later
# Installation: the program and the command line in one folder, with
# cfg/define.ecf beside them (they read it beside their own executable) as a
# link to the administrator's reference file in /etc; links to them in bin/;
# manual pages, the desktop entry, metainfo and icons in the standard places.
# CPack turns that into a .deb that lintian, appstreamcli and
# desktop-file-validate accept (scripts/package-test runs them).
include(GNUInstallDirs)

set(QUORWIN_APP_DIR ${CMAKE_INSTALL_LIBDIR}/quorwin-discovery)
# The reference file is the administrator's: it lives in /etc as a conffile, so
# that an upgrade keeps it, and cfg/define.ecf beside the executables links to
# it. Debian's /etc, whatever the prefix: the package's conffiles list names it.
set(QUORWIN_CONF_DIR /etc/quorwin-discovery)
set(QUORWIN_PKG_SRC ${CMAKE_SOURCE_DIR}/packaging)
set(QUORWIN_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
set(QUORWIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorwin-discovery)
set(QUORWIN_METAINFO_ID invalid.quorwin.discovery)

# Debian wants manual pages and the changelog compressed with gzip -9 and no
# time stamp (-n), so that the package is the same from one build to the next.
find_program(QUORWIN_GZIP gzip REQUIRED)
set(quorwin_gzipped)
function(quorwin_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORWIN_PKG_OUT}
    COMMAND ${QUORWIN_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set(quorwin_gzipped ${quorwin_gzipped} ${output} PARENT_SCOPE)
endfunction()

# The changelog's newest entry and the metainfo's release name this version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORWIN_PKG_SRC}/changelog)
file(STRINGS ${QUORWIN_PKG_SRC}/changelog quorwin_changelog_head LIMIT_COUNT 1)
if(NOT quorwin_changelog_head MATCHES "^quorwin-discovery \\(${PROJECT_VERSION}\\) ")
  message(AUTHOR_WARNING "packaging/changelog does not start with version ${PROJECT_VERSION}: "
                         "add an entry (and a release to the metainfo file)")
endif()

# The relative link in bin/ keeps the package installable under any prefix.
function(quorwin_bin_link name)
  install(CODE "
    set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bindir}\")
    file(CREATE_LINK ../${QUORWIN_APP_DIR}/${name} \"\${bindir}/${name}\" SYMBOLIC)
  ")
endfunction()

if(TARGET quorwin-discovery)
  install(TARGETS quorwin-discovery RUNTIME DESTINATION ${QUORWIN_APP_DIR})
  quorwin_bin_link(quorwin-discovery)
  install(FILES ${CMAKE_SOURCE_DIR}/res/quorwin-discovery.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${QUORWIN_PKG_SRC}/${QUORWIN_METAINFO_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 32 48 64 128)
    if(EXISTS ${CMAKE_SOURCE_DIR}/res/icons/quorwin-${size}.png)
      install(FILES ${CMAKE_SOURCE_DIR}/res/icons/quorwin-${size}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME quorwin-discovery.png)
    endif()
  endforeach()
  quorwin_gzip(${CMAKE_SOURCE_DIR}/src/quorwin-discovery.1 ${QUORWIN_PKG_OUT}/quorwin-discovery.1.gz)
  install(FILES ${QUORWIN_PKG_OUT}/quorwin-discovery.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(TARGETS quorwin-ecf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
quorwin_gzip(${CMAKE_SOURCE_DIR}/tools/ecf/quorwin-ecf.1 ${QUORWIN_PKG_OUT}/quorwin-ecf.1.gz)
install(FILES ${QUORWIN_PKG_OUT}/quorwin-ecf.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The command line beside the window's executable, so that it reads the same
# cfg/define.ecf (the reference file is looked up beside the real executable,
# links resolved); the command itself in bin/ as a relative link.
if(TARGET quorwin-cli)
  install(TARGETS quorwin-cli RUNTIME DESTINATION ${QUORWIN_APP_DIR})
  quorwin_bin_link(quorwin-cli)
  quorwin_gzip(${CMAKE_SOURCE_DIR}/tools/cli/quorwin-cli.1 ${QUORWIN_PKG_OUT}/quorwin-cli.1.gz)
  install(FILES ${QUORWIN_PKG_OUT}/quorwin-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/cli/quorwin-cli.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorwin-cli)
  # quorwin-cli watch as a service (not enabled by the package: the
  # administrator starts it), and alert rules for the Prometheus that scrapes
  # it. Debian 12 keeps units in /lib, whatever the prefix.
  install(FILES ${QUORWIN_PKG_SRC}/quorwin-watch.service DESTINATION /lib/systemd/system)
  install(FILES ${QUORWIN_PKG_SRC}/quorwin-watch.rules.yml DESTINATION ${QUORWIN_DOC_DIR}/examples)
  # The service's events rotated by logrotate (a conffile), and the host's
  # lock made by root at boot, so that no user can take it first.
  install(FILES ${QUORWIN_PKG_SRC}/quorwin-watch.logrotate DESTINATION /etc/logrotate.d RENAME quorwin-watch)
  install(FILES ${QUORWIN_PKG_SRC}/quorwin-cli.tmpfiles DESTINATION /usr/lib/tmpfiles.d RENAME quorwin-cli.conf)
  set(QUORWIN_CLI_CONFFILES "/etc/logrotate.d/quorwin-watch\n")
  # The lock at once, not only from the next boot on.
  file(WRITE ${QUORWIN_PKG_OUT}/postinst "#!/bin/sh\nset -e\n"
    "if [ \"$1\" = configure ] && command -v systemd-tmpfiles >/dev/null 2>&1; then\n"
    "\tsystemd-tmpfiles --create quorwin-cli.conf >/dev/null || true\n"
    "fi\n")
  file(CHMOD ${QUORWIN_PKG_OUT}/postinst PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endif()

if(TARGET quorwin-discovery OR TARGET quorwin-cli)
  # The build's default reference file as the conffile, and beside the
  # executables an absolute link to it (it crosses from /usr to /etc).
  install(FILES ${CMAKE_BINARY_DIR}/bin/cfg/define.ecf DESTINATION ${QUORWIN_CONF_DIR})
  install(CODE "
    set(cfgdir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUORWIN_APP_DIR}/cfg\")
    file(MAKE_DIRECTORY \"\${cfgdir}\")
    file(CREATE_LINK ${QUORWIN_CONF_DIR}/define.ecf \"\${cfgdir}/define.ecf\" SYMBOLIC)
  ")
  file(WRITE ${QUORWIN_PKG_OUT}/conffiles "${QUORWIN_CONF_DIR}/define.ecf\n${QUORWIN_CLI_CONFFILES}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUORWIN_PKG_OUT}/conffiles)
  if(TARGET quorwin-cli)
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUORWIN_PKG_OUT}/postinst)
  endif()
endif()

quorwin_gzip(${QUORWIN_PKG_SRC}/changelog ${QUORWIN_PKG_OUT}/changelog.gz)
install(FILES ${QUORWIN_PKG_SRC}/copyright ${QUORWIN_PKG_OUT}/changelog.gz DESTINATION ${QUORWIN_DOC_DIR})
install(FILES ${QUORWIN_PKG_SRC}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quorwin-discovery)
add_custom_target(quorwin_packaging_files ALL DEPENDS ${quorwin_gzipped})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorwin-discovery)
set(CPACK_PACKAGE_VENDOR "Quorwin")
# A placeholder address that cannot be reached: the project has no public one yet.
set(CPACK_PACKAGE_CONTACT "Quorwin Discovery developers <dev@quorwin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find managed Ethernet switches and change their settings")
# The extended description as Debian shows it: lines under 80 columns, an
# empty line between paragraphs.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A utility for network administrators who run managed Ethernet switches."
  "It finds the switches of the local network by a UDP broadcast and lists"
  "what each one reports: MAC and IP address, product, names, DHCP state,"
  "mask, gateway and firmware version. It changes a switch's addresses, names,"
  "DHCP mode and password, has it renew its DHCP lease, opens its web page,"
  "and loads firmware into several switches over TFTP."
  ""
  "The package holds the window (quorwin-discovery), the same operations for"
  "scripts (quorwin-cli) and the writer of the reference file (quorwin-ecf)."
  "The reference file, /etc/quorwin-discovery/define.ecf, is a configuration"
  "file that upgrades keep.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a platform plugin (xcb) that no shared library dependency names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships binaries without their debugging sections, folders 0755 and
# control files with the permissions dpkg expects.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
