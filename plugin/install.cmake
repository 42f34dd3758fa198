# Installation the way Linux packages lay plug-ins out, for `cmake --install` (DESTDIR works) and
# the .deb that CPack builds from the same rules:
#
#   <prefix>/lib/vst3/Korvend Drums.vst3       the VST3 bundle (its helper inside)
#   <prefix>/lib/lv2/Korvend Drums.lv2         the LV2 bundle (its helper inside)
#   <prefix>/<libdir>/korvend-drums/           the Standalone and its web view helper
#   <prefix>/bin/korvend-drums                 a relative link to the Standalone
#   <prefix>/share/applications/korvend-drums.desktop   the Standalone in the desktop's menu
#   <prefix>/share/icons/hicolor/*/apps/korvend-drums.{svg,png}   its icon
#   <prefix>/share/man/man1/korvend-drums.1.gz  its manual page (korvend-render's: top-level file)
#   <prefix>/share/doc/korvend-drums/          README, manual and copyright (top-level file)
#
# VST3 and LV2 hosts search lib/vst3 and lib/lv2 under /usr and /usr/local, not the multiarch
# library folder, so those two stay at lib/ whatever GNUInstallDirs chooses for libraries.

include(GNUInstallDirs)

set(KORVEND_STANDALONE_DIR ${CMAKE_INSTALL_LIBDIR}/korvend-drums)
set(KORVEND_PACKAGE_FILES ${PROJECT_SOURCE_DIR}/docs/package)

# Manual pages go compressed, as Debian keeps them (gzip -9n: no name or time stamp inside, so the
# same page gives the same file). Made at build time into <build>/man.
find_program(KORVEND_GZIP gzip REQUIRED)
function(korvend_install_man_page page)
  set(source ${PROJECT_SOURCE_DIR}/docs/package/${page})
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/man/${page}
    COMMAND ${KORVEND_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/${page}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "korvend_man_${page}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT plugins)
endfunction()

if(TARGET KorvendDrums_VST3)
  # On Linux the VST3 bundle is a plain folder around the module, in the format's output folder.
  install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:KorvendDrums,LIBRARY_OUTPUT_DIRECTORY>>/VST3/Korvend Drums.vst3"
          DESTINATION lib/vst3
          USE_SOURCE_PERMISSIONS COMPONENT plugins)
endif()
if(TARGET KorvendDrums_LV2)
  install(DIRECTORY $<TARGET_FILE_DIR:KorvendDrums_LV2> DESTINATION lib/lv2
          USE_SOURCE_PERMISSIONS COMPONENT plugins)
endif()
if(TARGET KorvendDrums_Standalone)
  install(PROGRAMS $<TARGET_FILE:KorvendDrums_Standalone> $<TARGET_FILE:korvend_webview>
          DESTINATION ${KORVEND_STANDALONE_DIR} COMPONENT plugins)
  # The link is relative (bin/ and the Standalone's folder sit under the same prefix), so it
  # points into the same tree wherever the tree is unpacked: a DESTDIR staging folder, dpkg's root,
  # /usr/local. The prefix is read at install time: CPack installs into /usr.
  file(RELATIVE_PATH korvend_link_target "/prefix/${CMAKE_INSTALL_BINDIR}"
       "/prefix/${KORVEND_STANDALONE_DIR}/Korvend Drums")
  install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${dir}\")
    file(REMOVE \"\${dir}/korvend-drums\")
    file(CREATE_LINK \"${korvend_link_target}\" \"\${dir}/korvend-drums\" SYMBOLIC)
    message(STATUS \"Installing: \${dir}/korvend-drums -> ${korvend_link_target}\")"
    COMPONENT plugins)

  # In the desktop's menu: the entry runs the command above (on the PATH under /usr and
  # /usr/local; tools/install.sh writes the full path into its per-user copy). The icon in the
  # hicolor theme every desktop falls back to: scalable, and drawn at 48 and 256 pixels.
  install(FILES ${KORVEND_PACKAGE_FILES}/korvend-drums.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT plugins)
  install(FILES ${KORVEND_PACKAGE_FILES}/korvend-drums.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT plugins)
  foreach(size 48 256)
    install(FILES ${KORVEND_PACKAGE_FILES}/korvend-drums-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME korvend-drums.png COMPONENT plugins)
  endforeach()
  korvend_install_man_page(korvend-drums.1)
endif()
