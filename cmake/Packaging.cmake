# What the player's Debian package holds, and how `cpack -G DEB` builds it from this tree.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

set(deb_dir "${PROJECT_SOURCE_DIR}/packaging/deb")
set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/velmora-launcher")
set(man1_dir "${CMAKE_INSTALL_MANDIR}/man1")

# The window program keeps its name in a folder of its own; "launcher" alone would be too
# generic in /usr/bin, where a link names it.
set(VELMORA_LIBEXEC lib/velmora-launcher)
install(TARGETS launcher RUNTIME DESTINATION ${VELMORA_LIBEXEC})
# The root helper of the self-update, where its polkit action (and the launcher) expect it.
install(TARGETS install-update RUNTIME DESTINATION ${VELMORA_LIBEXEC})
install(FILES packaging/polkit/com.velmora.launcher.install-update.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
# The helper's own copy of the updater's public key, as a minisign public key file made from the
# key the launcher embeds (the application manifest's "updater" → "pubkey", its base64 text).
set(manifest_file "${PROJECT_SOURCE_DIR}/manifest/launcher.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest_file}")
file(READ "${manifest_file}" manifest_text)
string(JSON update_key GET "${manifest_text}" updater pubkey)
file(WRITE "${PROJECT_BINARY_DIR}/update-key.base64" "${update_key}")
execute_process(
  COMMAND base64 --decode "${PROJECT_BINARY_DIR}/update-key.base64"
  OUTPUT_FILE "${PROJECT_BINARY_DIR}/update-key.pub"
  RESULT_VARIABLE decoded)
if(NOT decoded EQUAL 0)
  message(FATAL_ERROR "manifest/launcher.json: \"updater\" → \"pubkey\" is not base64 text")
endif()
install(FILES "${PROJECT_BINARY_DIR}/update-key.pub" DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora-launcher)
file(CREATE_LINK ../lib/velmora-launcher/launcher ${CMAKE_BINARY_DIR}/velmora-launcher SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/velmora-launcher DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velmora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripping install (cpack) also drops the compiler's notes, as Debian's dh_strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${VELMORA_LIBEXEC}/launcher ${VELMORA_LIBEXEC}/install-update
                    ${CMAKE_INSTALL_BINDIR}/velmora-cli)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

install(FILES ${VELMORA_MAN_DIR}/velmora-launcher.1.gz ${VELMORA_MAN_DIR}/velmora-cli.1.gz
        DESTINATION ${man1_dir})
install(FILES ${deb_dir}/com.velmora.launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${deb_dir}/com.velmora.launcher.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES packaging/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME com.velmora.launcher.png)
endforeach()

set(changelog_gz "${PROJECT_BINARY_DIR}/changelog.gz")
add_custom_command(
  OUTPUT "${changelog_gz}"
  COMMAND ${GZIP} -9n -c "${VELMORA_CHANGELOG}" > "${changelog_gz}"
  DEPENDS "${VELMORA_CHANGELOG}"
  COMMENT "Compressing the package changelog")
add_custom_target(deb_changelog ALL DEPENDS "${changelog_gz}")
install(FILES ${deb_dir}/copyright "${changelog_gz}" DESTINATION ${doc_dir})
install(FILES ${deb_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME velmora-launcher)

# The operator's publishing tool is not part of the player's package; operators install it
# with `cmake --install BUILD --component operator`.
install(TARGETS velmora-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT operator EXCLUDE_FROM_ALL)
install(FILES ${VELMORA_MAN_DIR}/velmora-publish.1.gz DESTINATION ${man1_dir}
        COMPONENT operator EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELMORA_DEB_PACKAGE})
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the Velmora game client up to date and starts it")
# Read here rather than named as CPACK_PACKAGE_DESCRIPTION_FILE, which cpack escapes as XML.
file(READ ${deb_dir}/description CPACK_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deb_dir}/description)
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.velmora.example)
set(CPACK_PACKAGE_INSTALL_DIRECTORY velmora-launcher)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora Launcher Maintainers <launcher@velmora.example>")
# A client of the operator's servers that starts the game; it is no game itself, so it does not
# go to games (binaries in /usr/games).
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from the programs themselves; the web view's sandbox needs its two
# helpers, and the self-update obtains administrator rights through the desktop's privilege
# prompt or, where there is none, sudo.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy, pkexec | sudo")
# The root helper's work folder goes with a purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
