# Installation: drovane and its companion programs (each installs itself),
# their manual pages in section 1, the plain-text manual Drovane.doc and the
# copyright file in share/doc/drovane. CPack makes the portable tarball of
# the same (cpack in the build directory), its programs linked statically;
# the Debian package is built from debian/ (make deb). A Windows build
# installs and zips what a Windows sysop needs instead (make windows-zip,
# cmake/windows-zip.cmake).
include(GNUInstallDirs)

set(DROVANE_MAN_PAGES drovane.1 drovane-check.1 drovane-mkboard.1 drovane-restore.1)
set(DROVANE_MAN_SOURCES)
foreach(page ${DROVANE_MAN_PAGES})
  list(APPEND DROVANE_MAN_SOURCES ${PROJECT_SOURCE_DIR}/man/${page})
endforeach()

# Drovane.doc, the manual the help screen names: the README and the manual
# pages rendered as plain text (packaging/make-manual.sh), made at build
# time so that it is never kept by hand. It needs groff (Debian package
# groff-base, which tools/setup-deps.sh installs).
find_program(DROVANE_GROFF groff)
set(DROVANE_MANUAL)
if(DROVANE_GROFF)
  set(DROVANE_MANUAL ${PROJECT_BINARY_DIR}/doc/Drovane.doc)
  add_custom_command(
    OUTPUT ${DROVANE_MANUAL}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${CMAKE_COMMAND} -E env GROFF=${DROVANE_GROFF} sh ${PROJECT_SOURCE_DIR}/packaging/make-manual.sh
            ${DROVANE_MANUAL} ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/README.md ${DROVANE_MAN_SOURCES}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/make-manual.sh ${PROJECT_SOURCE_DIR}/README.md ${DROVANE_MAN_SOURCES}
    VERBATIM)
else()
  message(STATUS "groff not found: Drovane.doc is not made or installed (apt-get install groff-base)")
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-zip.cmake)
  return()
endif()

set(DROVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/drovane)

# Manual pages, compressed as Debian installs them when gzip is at hand.
find_program(DROVANE_GZIP gzip)
set(DROVANE_MAN_FILES)
foreach(source ${DROVANE_MAN_SOURCES})
  if(DROVANE_GZIP)
    get_filename_component(page ${source} NAME)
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

# The manual, and the licence in Debian's machine-readable form, the file
# the package ships (the install test holds it to LICENSE).
set(DROVANE_DOC_FILES ${DROVANE_MANUAL} ${PROJECT_SOURCE_DIR}/debian/copyright)
add_custom_target(documentation ALL DEPENDS ${DROVANE_DOC_FILES})
install(FILES ${DROVANE_DOC_FILES} DESTINATION ${DROVANE_DOC_DIR})

# Directories made by the install and by CPack are rwxr-xr-x whatever the
# umask.
set(DROVANE_DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${DROVANE_DIR_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${DROVANE_DIR_PERMISSIONS})

# The portable tarball: the install tree (bin/, share/) under
# drovane-VERSION-linux-ARCH/, to unpack under /usr/local or anywhere. Its
# programs are static (DROVANE_STATIC_RUNTIME, the default), so that it runs
# on any Linux of the architecture; a distribution's package links them
# against its shared libraries instead (debian/rules).
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME drovane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Drovane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message base packer for MorvaBBS bulletin boards")
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" drovane_system)
set(CPACK_PACKAGE_FILE_NAME drovane-${PROJECT_VERSION}-${drovane_system})
set(CPACK_STRIP_FILES ON)
include(CPack)
