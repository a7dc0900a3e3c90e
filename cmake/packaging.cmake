# Installation and the Debian package: drovane and its companion programs
# (each installs itself), their manual pages in section 1, the plain-text
# manual Drovane.doc and the copyright file in share/doc/drovane, and CPack
# set up for a .deb (cpack -G DEB in the build directory) that adds the
# package's changelog and that lintian passes without an error or a
# warning.
include(GNUInstallDirs)

set(DROVANE_MAINTAINER "Drovane developers <maintainers@drovane.org>")
set(DROVANE_PACKAGE_RELEASE 1)  # the Debian revision of the package
set(DROVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/drovane)
find_program(DROVANE_GZIP gzip)

# Manual pages, compressed as Debian installs them when gzip is at hand.
set(DROVANE_MAN_PAGES drovane.1 drovane-check.1 drovane-mkboard.1 drovane-restore.1)
set(DROVANE_MAN_SOURCES)
set(DROVANE_MAN_FILES)
foreach(page ${DROVANE_MAN_PAGES})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  list(APPEND DROVANE_MAN_SOURCES ${source})
  if(DROVANE_GZIP)
    set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "'${DROVANE_GZIP}' -9 -n -c '${source}' > '${output}'"
      DEPENDS ${source}
      VERBATIM)
    list(APPEND DROVANE_MAN_FILES ${output})
  else()
    list(APPEND DROVANE_MAN_FILES ${source})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${DROVANE_MAN_FILES})
install(FILES ${DROVANE_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Drovane.doc, the manual the help screen names: the README and the manual
# pages rendered as plain text (packaging/make-manual.sh), made at build
# time so that it is never kept by hand. It needs groff (Debian package
# groff-base, which tools/setup-deps.sh installs).
find_program(DROVANE_GROFF groff)
set(DROVANE_DOC_FILES)
if(DROVANE_GROFF)
  set(manual ${PROJECT_BINARY_DIR}/doc/Drovane.doc)
  add_custom_command(
    OUTPUT ${manual}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${CMAKE_COMMAND} -E env GROFF=${DROVANE_GROFF} sh ${PROJECT_SOURCE_DIR}/packaging/make-manual.sh ${manual}
            ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/README.md ${DROVANE_MAN_SOURCES}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/make-manual.sh ${PROJECT_SOURCE_DIR}/README.md ${DROVANE_MAN_SOURCES}
    VERBATIM)
  list(APPEND DROVANE_DOC_FILES ${manual})
else()
  message(STATUS "groff not found: Drovane.doc is not made or installed (apt-get install groff-base)")
endif()

# The Debian copyright file, machine-readable, made from LICENSE.
set(copyright ${PROJECT_BINARY_DIR}/doc/copyright)
add_custom_command(
  OUTPUT ${copyright}
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=${copyright}
          "-DCONTACT=${DROVANE_MAINTAINER}" -P ${PROJECT_SOURCE_DIR}/packaging/debian-copyright.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/debian-copyright.cmake
  VERBATIM)
list(APPEND DROVANE_DOC_FILES ${copyright})

# The package's changelog, compressed without a time stamp as Debian wants.
set(DROVANE_DEBIAN_DOC_FILES)
if(DROVANE_GZIP)
  set(changelog ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
  add_custom_command(
    OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND sh -c "'${DROVANE_GZIP}' -9 -n -c '${PROJECT_SOURCE_DIR}/packaging/changelog' > '${changelog}'"
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  set(DROVANE_DEBIAN_DOC_FILES ${changelog})
endif()
add_custom_target(documentation ALL DEPENDS ${DROVANE_DOC_FILES} ${DROVANE_DEBIAN_DOC_FILES})
install(FILES ${DROVANE_DOC_FILES} DESTINATION ${DROVANE_DOC_DIR})
# The files only the Debian package holds (the component "debian", which a
# plain cmake --install leaves out): the package's changelog, and what
# lintian is told about the package (packaging/lintian-overrides says why).
install(FILES ${DROVANE_DEBIAN_DOC_FILES} DESTINATION ${DROVANE_DOC_DIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME drovane COMPONENT debian EXCLUDE_FROM_ALL)

# Directories made by the install and by CPack are rwxr-xr-x whatever the
# umask, as Debian wants them.
set(DROVANE_DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${DROVANE_DIR_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${DROVANE_DIR_PERMISSIONS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drovane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Drovane developers")
set(CPACK_PACKAGE_CONTACT "${DROVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DROVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DROVANE_PACKAGE_RELEASE})
# The synopsis (under 80 characters) and the extended description, each of
# its lines under 80 characters (CPack indents them and writes an empty line
# as " .").
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message base packer for MorvaBBS bulletin boards")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Drovane packs, renumbers and reindexes the shared message base of a\n"
       "MorvaBBS board between calls: it drops deleted, expired and surplus\n"
       "messages, compacts the text, moves every user's last-read pointers with\n"
       "the renumbered messages and swaps the new files in all or nothing.\n"
       "\n"
       "The package also holds drovane-check, which checks and lists a message\n"
       "base without writing to it, drovane-restore, which puts messages of the\n"
       "base a pack replaced back into the live one, and drovane-mkboard, which\n"
       "writes sample boards to try drovane on.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package holds the plain install and the component "debian".
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(DROVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DROVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Statically linked programs depend on no shared library.
  if(NOT DROVANE_LINK_STATIC)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()
include(CPack)
