# The window's stage (a model driven into any phase by stand-in operations),
# the desktop's reduce-motion setting kept in memory, and the screenshot tool
# built on them.
add_library(ombrel_window_stage STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/window/Stage.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/window/Stage.h"
  "${CMAKE_CURRENT_SOURCE_DIR}/window/DesktopMotion.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/window/DesktopMotion.h")
target_include_directories(ombrel_window_stage PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/window")
target_link_libraries(ombrel_window_stage PUBLIC ombrel_core PRIVATE ombrel_system PkgConfig::GIO ombrel_warnings)

ombrel_program(window-shot "${CMAKE_CURRENT_SOURCE_DIR}/window/window-shot.cpp"
  LINKS ombrel_window ombrel_window_stage ombrel_system Qt6::Test)
set_target_properties(window-shot PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${OMBREL_TOOLS_DIR}")
# Run from <build>/bin, the tool is outside the installer's bundle; it draws
# the bundle's pictures all the same.
target_compile_definitions(window-shot PRIVATE OMBREL_BUNDLE_RESOURCES="${OMBREL_BUNDLE}/Contents/Resources")
