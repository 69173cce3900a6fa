# Design system: tokens, theme and fonts, the surface kit of the desktop sections and the charts.
lanternwick_area(lanternwick_design_system
  SOURCES
    app/ui/app_theme.cpp
    app/ui/design_system/font_assets.cpp
    app/ui/design_system/ink_ripple.cpp
    app/ui/design_system/kit_glyphs.cpp
    app/ui/design_system/lanternwick_tokens.cpp
    app/ui/design_system/snack_bar.cpp
    app/ui/design_system/styled_text.cpp
    app/ui/design_system/text_painting.cpp
    app/ui/design_system/redesign/charts.cpp
    app/ui/design_system/redesign/sparkline.cpp
    app/ui/desktop/surfaces/arranged_widget.cpp
    app/ui/desktop/surfaces/detail_row.cpp
    app/ui/desktop/surfaces/language_picker.cpp
    app/ui/desktop/surfaces/metric_column.cpp
    app/ui/desktop/surfaces/metric_row.cpp
    app/ui/desktop/surfaces/phase_segment.cpp
    app/ui/desktop/surfaces/rich_body.cpp
    app/ui/desktop/surfaces/status_line.cpp
    app/ui/desktop/surfaces/surface_actions.cpp
    app/ui/desktop/surfaces/surface_body.cpp
    app/ui/desktop/surfaces/surface_format.cpp
    app/ui/desktop/surfaces/surface_hero_columns.cpp
    app/ui/desktop/surfaces/surface_panel.cpp
    app/ui/desktop/surfaces/surface_placeholders.cpp
    app/ui/desktop/surfaces/tool_card.cpp
  LIBS Qt6::Widgets Qt6::Gui lanternwick_core)

# The typefaces: scripts/fetch-fonts prepares them in build/fonts/ttf; the build copies them into
# the program's asset folder (data/assets/fonts next to the main program). Without them the
# program uses the system's fonts.
set(LANTERNWICK_FONT_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/fonts/ttf" CACHE PATH
  "Prepared font files (scripts/fetch-fonts)")
set(LANTERNWICK_ASSET_DIR "${CMAKE_BINARY_DIR}/host/data/assets" CACHE PATH
  "The main program's asset folder in the build tree")
set(LANTERNWICK_FONT_ASSET_DIR "${LANTERNWICK_ASSET_DIR}/fonts" CACHE INTERNAL
  "Where the build puts the font files")
file(GLOB lanternwick_font_files CONFIGURE_DEPENDS
  "${LANTERNWICK_FONT_SOURCE_DIR}/*.ttf" "${LANTERNWICK_FONT_SOURCE_DIR}/*.txt")
if(lanternwick_font_files)
  set(lanternwick_font_outputs)
  foreach(font IN LISTS lanternwick_font_files)
    get_filename_component(name ${font} NAME)
    add_custom_command(
      OUTPUT ${LANTERNWICK_FONT_ASSET_DIR}/${name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${LANTERNWICK_FONT_ASSET_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${font} ${LANTERNWICK_FONT_ASSET_DIR}/${name}
      DEPENDS ${font}
      VERBATIM)
    list(APPEND lanternwick_font_outputs ${LANTERNWICK_FONT_ASSET_DIR}/${name})
  endforeach()
  add_custom_target(lanternwick_fonts DEPENDS ${lanternwick_font_outputs})
else()
  message(STATUS "Fonts not prepared (run scripts/fetch-fonts): the program will use system fonts")
  add_custom_target(lanternwick_fonts)
endif()
add_dependencies(lanternwick_design_system lanternwick_fonts)
