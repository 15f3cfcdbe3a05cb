# Installation into the desktop: the menu entry and the program's icon in the
# hicolor theme, one file per size the shell's icon folder holds. The
# programs install themselves beside their targets.
install(FILES ${PROJECT_SOURCE_DIR}/data/zededuzuv.desktop DESTINATION share/applications)

set(MIVREL_ICON_SIZES 16 32 64 128)
foreach(size ${MIVREL_ICON_SIZES})
  install(FILES ${PROJECT_SOURCE_DIR}/qt/icons/zededuzuv-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME zededuzuv.png)
endforeach()
