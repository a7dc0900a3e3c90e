# The Windows zip, drovane-VERSION-win64.zip (make windows-zip, or cpack in
# the Windows build directory): under drovane-VERSION-win64/ the four
# programs (installed at the top, CMAKE_INSTALL_BINDIR), the manual
# Drovane.doc that the help screen names, README-Windows.txt and the
# licence, the text with CR LF line ends as Windows editors and `type` want
# them. Included by cmake/packaging.cmake, which has made the manual.
set(DROVANE_ZIP_TEXT_DIR ${PROJECT_BINARY_DIR}/zip-text)
set(DROVANE_ZIP_TEXTS)
# drovane_zip_text(SOURCE NAME): SOURCE with CR LF line ends, as NAME.
function(drovane_zip_text source name)
  set(output ${DROVANE_ZIP_TEXT_DIR}/${name})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/packaging/crlf.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/packaging/crlf.cmake
    VERBATIM)
  set(DROVANE_ZIP_TEXTS ${DROVANE_ZIP_TEXTS} ${output} PARENT_SCOPE)
endfunction()

if(DROVANE_MANUAL)
  drovane_zip_text(${DROVANE_MANUAL} Drovane.doc)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/README-Windows.txt ${PROJECT_BINARY_DIR}/README-Windows.txt @ONLY)
drovane_zip_text(${PROJECT_BINARY_DIR}/README-Windows.txt README-Windows.txt)
drovane_zip_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
add_custom_target(zip_texts ALL DEPENDS ${DROVANE_ZIP_TEXTS})
install(FILES ${DROVANE_ZIP_TEXTS} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME drovane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Drovane developers")
set(CPACK_PACKAGE_FILE_NAME drovane-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
