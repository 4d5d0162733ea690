# Installing nvx like a desktop program: the programs, the help text, an
# icon in the hicolor theme, a .desktop entry, AppStream metadata and man
# pages; `cpack -G DEB` turns the same into a Debian package whose library
# dependencies come from dpkg-shlibdeps.
include(GNUInstallDirs)

set(nvx_programs nvx-updater nvx-cycler-sim nvx-set-service-code nvx-install nvx-make-packages
                 nvx-transfer)
if(TARGET nvx)
  list(PREPEND nvx_programs nvx)
endif()
foreach(program IN LISTS nvx_programs)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The download center's browser is loaded from the program's own folder.
if(TARGET nvx_browser)
  install(TARGETS nvx_browser LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${CMAKE_SOURCE_DIR}/data/help/readme.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/nvx/help)
# The modem database nvx-install puts beside CCOMM.INI.
install(FILES ${CMAKE_SOURCE_DIR}/data/modems.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/nvx)
install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/com.norvane.nvx.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/com.norvane.nvx.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/com.norvane.nvx.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(page nvx nvx-install nvx-cycler-sim nvx-set-service-code nvx-updater nvx-transfer
             nvx-make-packages)
  install(FILES ${CMAKE_SOURCE_DIR}/data/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(CPACK_PACKAGE_NAME nvx)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_CONTACT "nvx maintainers <nvx@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updates for Helion, Bivex and Quorva thermal cyclers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded when the first package archive is unpacked, so not seen by shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13")
# Help opens the readme with the desktop's handler (the program falls back
# to its own window without it).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
