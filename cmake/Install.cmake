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

# The download center's browser is a private library: beside the program in
# the build folder, under the library folder once installed (nvx looks in
# ../<libdir>/nvx from its own folder).
if(TARGET nvx_browser)
  install(TARGETS nvx_browser LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/nvx)
endif()
if(TARGET nvx)
  target_compile_definitions(nvx PRIVATE NVX_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")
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
# Man pages are installed compressed, as Debian's policy asks.
find_program(NVX_GZIP gzip)
foreach(page nvx nvx-install nvx-cycler-sim nvx-set-service-code nvx-updater nvx-transfer
             nvx-make-packages)
  if(NVX_GZIP)
    set(gz ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${NVX_GZIP} -9nc ${CMAKE_SOURCE_DIR}/data/man/${page}.1 > ${gz}
      DEPENDS ${CMAKE_SOURCE_DIR}/data/man/${page}.1 VERBATIM)
    list(APPEND nvx_man_pages ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${CMAKE_SOURCE_DIR}/data/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(nvx_man_pages)
  add_custom_target(nvx_man_pages ALL DEPENDS ${nvx_man_pages})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(NVX_GZIP)
  set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${NVX_GZIP} -9nc ${CMAKE_SOURCE_DIR}/data/changelog > ${changelog}
    DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog VERBATIM)
  add_custom_target(nvx_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME nvx)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_CONTACT "nvx maintainers <nvx@norvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updates for Helion, Bivex and Quorva thermal cyclers")
# The extended description; CPack puts the summary line before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "nvx updates the firmware of Norvane's laboratory thermal cyclers over a
serial link: a start screen that shows the upgrade packages on disk, an
updater that saves the cycler's protocols, writes and checks every image and
restores them, a Kermit wizard for the Bivex, and a service screen.")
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
