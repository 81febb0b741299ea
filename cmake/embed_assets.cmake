# Embeds the page's built files (ui/dist, or the small built-in page when the page has
# not been built) compressed with brotli, and a tray icon drawn at build time.
# Sets QUOMA_GENERATED_SOURCES for quoma_core.

pkg_check_modules(BUILD_STEP_DEPS REQUIRED IMPORTED_TARGET libbrotlienc cairo)

add_executable(quoma-embed-assets tools/build/embed_assets.cpp)
target_link_libraries(quoma-embed-assets PRIVATE PkgConfig::BUILD_STEP_DEPS)
add_executable(quoma-draw-tray-icon tools/build/draw_tray_icon.cpp)
target_link_libraries(quoma-draw-tray-icon PRIVATE PkgConfig::BUILD_STEP_DEPS)

set(QUOMA_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
# Globbed with CONFIGURE_DEPENDS so that a page built later re-runs this step.
file(GLOB QUOMA_UI_INDEX CONFIGURE_DEPENDS ${QUOMA_UI_DIST}/index.html)
if(QUOMA_UI_INDEX)
  set(QUOMA_ASSET_ROOT ${QUOMA_UI_DIST})
else()
  set(QUOMA_ASSET_ROOT ${CMAKE_SOURCE_DIR}/src/context/fallback)
endif()
file(GLOB_RECURSE QUOMA_ASSET_FILES CONFIGURE_DEPENDS ${QUOMA_ASSET_ROOT}/*)
message(STATUS "quoma: embedding the page from ${QUOMA_ASSET_ROOT}")

set(QUOMA_GEN_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QUOMA_GEN_DIR})
add_custom_command(
  OUTPUT ${QUOMA_GEN_DIR}/tray_icon.png
  COMMAND quoma-draw-tray-icon ${QUOMA_GEN_DIR}/tray_icon.png
  DEPENDS quoma-draw-tray-icon
  COMMENT "Drawing the tray icon")
add_custom_command(
  OUTPUT ${QUOMA_GEN_DIR}/embedded_assets.cpp
  COMMAND quoma-embed-assets ${QUOMA_GEN_DIR}/embedded_assets.cpp ${QUOMA_ASSET_ROOT}
          ${QUOMA_GEN_DIR}/tray_icon.png
  DEPENDS quoma-embed-assets ${QUOMA_ASSET_FILES} ${QUOMA_GEN_DIR}/tray_icon.png
  COMMENT "Embedding the page's files")
set(QUOMA_GENERATED_SOURCES ${QUOMA_GEN_DIR}/embedded_assets.cpp)
# Tests compare the served files with these.
set(QUOMA_ASSET_ROOT ${QUOMA_ASSET_ROOT} CACHE INTERNAL "")
