# The program inside the sample release's Ombrel.app: make-sample-release
# copies it into every bundle it makes.
add_executable(ombrel-sample "${CMAKE_SOURCE_DIR}/tools/sample/OmbrelSample.cpp")
target_link_libraries(ombrel-sample PRIVATE ombrel_warnings)
target_link_libraries(ombrel-sample PRIVATE ombrel_system Qt6::Widgets)
set_target_properties(ombrel-sample PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/sample-app")
target_compile_definitions(make-sample-release PRIVATE
  OMBREL_SAMPLE_EXECUTABLE="$<TARGET_FILE:ombrel-sample>")
add_dependencies(make-sample-release ombrel-sample)
