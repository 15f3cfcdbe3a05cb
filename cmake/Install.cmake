# Installation into the desktop: the menu entry and the program's icon in the
# hicolor theme (the sizes the shell's icon folder holds, and the scalable one
# when there is one). The programs install themselves beside their targets.
set(MIVREL_ICON_DIR ${CMAKE_SOURCE_DIR}/platform/qt/icons)

install(FILES ${CMAKE_SOURCE_DIR}/data/zededuzuv.desktop DESTINATION share/applications)

file(GLOB MIVREL_ICON_PNGS CONFIGURE_DEPENDS ${MIVREL_ICON_DIR}/zededuzuv-*.png)
foreach(png ${MIVREL_ICON_PNGS})
  get_filename_component(name ${png} NAME_WE)
  string(REGEX REPLACE "^zededuzuv-" "" size ${name})
  if(size MATCHES "^[0-9]+$")
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME zededuzuv.png)
  endif()
endforeach()
if(EXISTS ${MIVREL_ICON_DIR}/zededuzuv.svg)
  install(FILES ${MIVREL_ICON_DIR}/zededuzuv.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()
