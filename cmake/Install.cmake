# SPDX-License-Identifier: MIT
# Installation into the desktop: the menu entry, the AppStream metainfo, the
# manual pages in English and Japanese, and the program's icon in the hicolor theme, one file per
# size the theme's folders hold plus the scalable drawing. The programs
# install themselves beside their targets.
set(MIVREL_APP_ID io.github.mivrel.zededuzuv)
install(FILES ${PROJECT_SOURCE_DIR}/data/zededuzuv.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${MIVREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/data/zededuzuv.1 ${PROJECT_SOURCE_DIR}/data/mivrel-tool.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/data/ja/zededuzuv.1 ${PROJECT_SOURCE_DIR}/data/ja/mivrel-tool.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)

set(MIVREL_ICON_SIZES 16 22 24 32 48 64 128 256)
foreach(size ${MIVREL_ICON_SIZES})
  install(FILES ${PROJECT_SOURCE_DIR}/qt/icons/zededuzuv-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zededuzuv.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/qt/icons/zededuzuv.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
