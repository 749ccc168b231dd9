# What the player's Debian package holds, and how `cpack -G DEB` builds it from this tree.
include(GNUInstallDirs)

# The window program keeps its name in a folder of its own; "launcher" alone would be too
# generic in /usr/bin, where a link names it.
set(VELMORA_LIBEXEC lib/velmora-launcher)
install(TARGETS launcher RUNTIME DESTINATION ${VELMORA_LIBEXEC})
file(CREATE_LINK ../lib/velmora-launcher/launcher ${CMAKE_BINARY_DIR}/velmora-launcher SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/velmora-launcher DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velmora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/deb/com.velmora.launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES packaging/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME com.velmora.launcher.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-launcher)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora Launcher")
set(CPACK_PACKAGE_INSTALL_DIRECTORY velmora-launcher)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_PACKAGE_DESCRIPTION
    "Keeps the Velmora game client and its HD map data in step with the operator's content\n server, shows links and news, and starts the game.")
# Library dependencies come from the programs themselves; the web view's sandbox needs its two
# helpers, and the self-update installs through the desktop's privilege prompt.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
include(CPack)
