# The manual page, the documentation and the shell completion, and the
# Debian package that
# `cpack -G DEB` makes of an installed tree (scripts/package drives it).
include(GNUInstallDirs)

set(VARN_PACKAGE_MAINTAINER "The VARN developers <varn@example.org>"
    CACHE STRING "Maintainer field of the Debian package: a name and a mail address")
set(VARN_PACKAGE_HOMEPAGE "" CACHE STRING "Homepage field of the Debian package (none when empty)")

# The manual page's title line and the changelog's latest entry name the
# version by hand; a release that forgets one of them is caught here.
set(varn_doc ${PROJECT_SOURCE_DIR}/doc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${varn_doc}/varn.1
                                                               ${varn_doc}/changelog)
string(REPLACE "." "\\." varn_version_pattern "${PROJECT_VERSION}")
file(STRINGS ${varn_doc}/varn.1 varn_man_title REGEX "^\\.TH ")
if(NOT varn_man_title MATCHES "\"VARN ${varn_version_pattern}\"")
  message(WARNING "doc/varn.1: the .TH line does not name VARN ${PROJECT_VERSION}")
endif()
file(STRINGS ${varn_doc}/changelog varn_changelog_top LIMIT_COUNT 1)
if(NOT varn_changelog_top MATCHES "^varn \\(${varn_version_pattern}\\) ")
  message(WARNING "doc/changelog: the latest entry is not for version ${PROJECT_VERSION}")
endif()

# Debian wants manual pages and changelogs compressed with gzip -9n (no name
# or time stamp inside, so that builds are reproducible); CPack packs files
# as installed, so the package's build installs them compressed. A plain
# `cmake --install` puts them in place as they are.
option(VARN_COMPRESSED_DOCS "Install the manual page and changelog gzip-compressed (for packages)" OFF)
if(VARN_COMPRESSED_DOCS)
  find_program(VARN_GZIP gzip REQUIRED)
  set(varn_compressed)
  foreach(name varn.1 changelog)
    set(copy ${PROJECT_BINARY_DIR}/doc/${name})
    add_custom_command(
      OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${varn_doc}/${name} ${copy}
      COMMAND ${VARN_GZIP} -9nf ${copy}
      DEPENDS ${varn_doc}/${name}
      COMMENT "Compressing doc/${name}"
      VERBATIM)
    list(APPEND varn_compressed ${copy}.gz)
  endforeach()
  add_custom_target(varn_docs ALL DEPENDS ${varn_compressed})
  set(varn_man_page ${PROJECT_BINARY_DIR}/doc/varn.1.gz)
  set(varn_changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
else()
  set(varn_man_page ${varn_doc}/varn.1)
  set(varn_changelog ${varn_doc}/changelog)
endif()

install(FILES ${varn_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion looks for the completion of a command, by its name.
install(FILES ${PROJECT_SOURCE_DIR}/completion/varn.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME varn)
# The systemd unit, one instance per sign; installed, never enabled.
install(FILES ${varn_doc}/varn@.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${varn_doc}/msg.txt ${varn_doc}/copyright
              ${varn_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The VARN developers")
set(CPACK_PACKAGE_CONTACT "${VARN_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send the lines of a text file to a serial device, one per key")
set(CPACK_PACKAGE_DESCRIPTION
    "VARN feeds text messages, one per key press, from the file msg.txt in the
current directory to a device wired to the first serial port: an LED sign,
a printer, a terminal, another computer. It sends each line at 9600 baud,
8N1, with DTR and RTS raised and no flow control, as a space, a short
pause, the bytes of the line unchanged and a CR, and echoes it on a
PC-style text screen drawn in the terminal.

The port is the first usable one of /dev/ttyS0, /dev/serial0,
/dev/ttyAMA0, /dev/ttyUSB0 and /dev/ttyACM0; a serial system console is
never taken over.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(VARN_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VARN_PACKAGE_HOMEPAGE}")
endif()

include(CPack)
