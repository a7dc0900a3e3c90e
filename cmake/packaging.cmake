# Installation and the Debian package: drovane and its companion programs
# (each installs itself), their manual pages in section 1, and CPack set up
# for a .deb (cpack -G DEB in the build directory).
include(GNUInstallDirs)

# Manual pages, compressed as Debian installs them when gzip is at hand.
set(DROVANE_MAN_PAGES drovane.1 drovane-check.1 drovane-mkboard.1)
find_program(DROVANE_GZIP gzip)
set(DROVANE_MAN_FILES)
foreach(page ${DROVANE_MAN_PAGES})
  set(source ${CMAKE_SOURCE_DIR}/man/${page})
  if(DROVANE_GZIP)
    set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drovane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Drovane")
set(CPACK_PACKAGE_CONTACT "Drovane maintainers <drovane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message base packer for MorvaBBS bulletin boards")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Packs, renumbers and reindexes the message base of a MorvaBBS board, with a checker and lister "
       "of the base (drovane-check) and a sample board maker (drovane-mkboard).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(DROVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DROVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
