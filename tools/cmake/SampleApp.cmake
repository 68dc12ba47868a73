# The program inside the sample release's Ombrel.app: make-sample-release
# copies it into every bundle it makes.
ombrel_program(ombrel-sample "${CMAKE_SOURCE_DIR}/tools/sample/OmbrelSample.cpp" LINKS ombrel_system Qt6::Widgets)
set_target_properties(ombrel-sample PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/sample-app")
target_compile_definitions(make-sample-release PRIVATE
  OMBREL_SAMPLE_EXECUTABLE="$<TARGET_FILE:ombrel-sample>")
add_dependencies(make-sample-release ombrel-sample)
# It shows the product's icon.
qt_add_resources(ombrel-sample sample_icon PREFIX "/" BASE "${CMAKE_SOURCE_DIR}/resources"
  FILES "${CMAKE_SOURCE_DIR}/resources/AppIcon@2x.png")
