# Manual pages: scdoc sources in packaging/man become gzip-compressed man pages in the build
# tree. Their date is the newest changelog entry's, so a rebuild gives the same bytes.
find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)
find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog)

set(VELMORA_CHANGELOG "${PROJECT_SOURCE_DIR}/packaging/deb/changelog")
set(man_date_env "")
if(DPKG_PARSECHANGELOG)
  execute_process(COMMAND ${DPKG_PARSECHANGELOG} -l "${VELMORA_CHANGELOG}" -S Timestamp
    OUTPUT_VARIABLE changelog_epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(man_date_env "SOURCE_DATE_EPOCH=${changelog_epoch}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMORA_CHANGELOG}")

set(VELMORA_MAN_DIR "${PROJECT_BINARY_DIR}/man")

# velmora_man_page(PAGE): PAGE is e.g. velmora-cli.1; builds ${VELMORA_MAN_DIR}/PAGE.gz.
function(velmora_man_page page)
  set(source "${PROJECT_SOURCE_DIR}/packaging/man/${page}.scd")
  set(out "${VELMORA_MAN_DIR}/${page}")
  add_custom_command(
    OUTPUT "${out}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VELMORA_MAN_DIR}"
    COMMAND ${CMAKE_COMMAND} -E env ${man_date_env}
      sh -c "\"$0\" < \"$1\" > \"$2\"" "${SCDOC}" "${source}" "${out}"
    COMMAND ${GZIP} -9nkf "${out}"
    DEPENDS "${source}"
    COMMENT "Writing the manual page ${page}"
    VERBATIM)
  string(REPLACE "." "_" target "man_${page}")
  add_custom_target(${target} ALL DEPENDS "${out}.gz")
endfunction()

velmora_man_page(velmora-launcher.1)
velmora_man_page(velmora-cli.1)
velmora_man_page(velmora-publish.1)
