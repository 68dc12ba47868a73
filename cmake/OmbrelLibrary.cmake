# How a library of the installer is declared. Each folder under src/ that
# holds code is one static library, declared in that folder's CMakeLists.txt:
#
#   ombrel_library(ombrel_pipeline
#     PUBLIC  ombrel_values ombrel_net         # what its headers include
#     PRIVATE ombrel_runtime ombrel_signing)   # what only its sources include
#
# A library's headers are included by their path below src/ ("pipeline/Download.h"),
# but only by code that links the library: its include folder holds nothing but
# a link to its own source folder. An include across layers that is not linked
# fails to build, so the link lines are the architecture.
#
# The sources are the folder's files, found by a glob: the folder is the
# library, so a file added to the folder is part of it with no second list to
# keep. CONFIGURE_DEPENDS makes the build notice added and removed files.
include_guard(GLOBAL)

set(OMBREL_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/../src")
cmake_path(NORMAL_PATH OMBREL_SOURCE_ROOT)

# The warnings every target of the project's own code compiles with; warnings
# are errors through CMAKE_COMPILE_WARNING_AS_ERROR, set where the project is
# configured (`cmake --compile-no-warning-as-error` turns that off for a try).
if(NOT TARGET ombrel_warnings)
  add_library(ombrel_warnings INTERFACE)
  target_compile_options(ombrel_warnings INTERFACE -Wall -Wextra)
endif()

function(ombrel_library name)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE" ${ARGN})
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY "${OMBREL_SOURCE_ROOT}"
             OUTPUT_VARIABLE folder)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")

  set(include_root "${CMAKE_BINARY_DIR}/include/${name}")
  cmake_path(GET folder PARENT_PATH parent)
  file(MAKE_DIRECTORY "${include_root}/${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${include_root}/${folder}" SYMBOLIC)

  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC "${include_root}")
    target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE} ombrel_warnings)
  else()
    # Headers only: what it uses, its users use.
    add_library(${name} INTERFACE ${headers})
    target_include_directories(${name} INTERFACE "${include_root}")
    target_link_libraries(${name} INTERFACE ${L_PUBLIC} ${L_PRIVATE})
  endif()
endfunction()

# ombrel_program(<name> <sources...> LINKS <targets...>): a program of the
# project's own (tools, tests, benchmarks) with the same warnings.
function(ombrel_program name)
  cmake_parse_arguments(P "" "" "LINKS" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LINKS} ombrel_warnings)
endfunction()
