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

# What the program and its live side both use is one shared library,
# ombrel_common (Contents/Frameworks/libombrel-common.so): every folder named
# in OMBREL_COMMON_LIBRARIES is built as a part of it, and its library name
# (ombrel_core, ombrel_values...) stands for the shared library with that
# folder's headers. Whoever links such a name, whatever else it links, gets
# the one shared copy: no static copy of that code exists to be linked twice.
# The other folders are static libraries. Set OMBREL_COMMON_LIBRARIES before
# the first folder is declared.
if(OMBREL_COMMON_LIBRARIES AND NOT TARGET ombrel_common)
  add_library(ombrel_common SHARED)
  target_link_libraries(ombrel_common PRIVATE ombrel_warnings)
  # Every symbol its code uses is found when it is linked: code of the live
  # side reached from here fails to link instead of being pulled in.
  target_link_options(ombrel_common PRIVATE "LINKER:-z,defs" "LINKER:--as-needed")
endif()

function(_ombrel_is_common result name)
  string(REGEX REPLACE "^ombrel_" "" short "${name}")
  set(found FALSE)
  foreach(folder ${OMBREL_COMMON_LIBRARIES})
    cmake_path(GET folder FILENAME leaf)
    if(leaf STREQUAL short)
      set(found TRUE)
    endif()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# The include folders a library's headers need: its own and those of what its
# headers include (its PUBLIC and HEADERS libraries, and the packages'
# include folders, never their code).
function(_ombrel_header_dirs result)
  set(dirs "")
  foreach(item ${ARGN})
    if(TARGET ${item})
      get_target_property(own ${item} OMBREL_HEADER_DIRS)
      if(own)
        list(APPEND dirs ${own})
      else()
        list(APPEND dirs "$<TARGET_PROPERTY:${item},INTERFACE_INCLUDE_DIRECTORIES>")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${result} ${dirs} PARENT_SCOPE)
endfunction()

# ombrel_library(<name> [PUBLIC <libs...>] [PRIVATE <libs...>] [HEADERS <libs...>])
# After it, OMBREL_SOURCES_TARGET names the target that compiles the folder's
# sources (for settings of their own, such as a package's headers alone).
# HEADERS names libraries whose headers this one's headers include for their
# types alone (inline code, no calls into them): their include folders are
# published, their code is not linked.
function(ombrel_library name)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE;HEADERS" ${ARGN})
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY "${OMBREL_SOURCE_ROOT}"
             OUTPUT_VARIABLE folder)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")

  set(include_root "${CMAKE_BINARY_DIR}/include/${name}")
  cmake_path(GET folder PARENT_PATH parent)
  file(MAKE_DIRECTORY "${include_root}/${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${include_root}/${folder}" SYMBOLIC)
  _ombrel_header_dirs(header_dirs ${L_PUBLIC} ${L_HEADERS})
  set(header_dirs "${include_root}" ${header_dirs})

  _ombrel_is_common(common ${name})
  if(common)
    # A part of the shared library: its objects go into ombrel_common alone.
    # Between parts, the parts themselves are linked (usage requirements
    # only); everyone else links the name, which is the shared library.
    set(part_public "")
    set(part_private "")
    foreach(kind PUBLIC PRIVATE)
      foreach(item ${L_${kind}})
        _ombrel_is_common(item_common ${item})
        if(item_common)
          set(item ${item}_part)
        endif()
        string(TOLOWER ${kind} k)
        list(APPEND part_${k} ${item})
      endforeach()
    endforeach()
    add_library(${name}_part OBJECT ${sources} ${headers})
    target_include_directories(${name}_part PUBLIC ${header_dirs})
    target_link_libraries(${name}_part PUBLIC ${part_public} PRIVATE ${part_private} ombrel_warnings)
    target_link_libraries(ombrel_common PRIVATE ${name}_part)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${header_dirs})
    target_link_libraries(${name} INTERFACE ombrel_common ${L_PUBLIC})
  elseif(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${header_dirs})
    target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE} ombrel_warnings)
  else()
    # Headers only: what it uses, its users use.
    add_library(${name} INTERFACE ${headers})
    target_include_directories(${name} INTERFACE ${header_dirs})
    target_link_libraries(${name} INTERFACE ${L_PUBLIC} ${L_PRIVATE})
  endif()
  set_target_properties(${name} PROPERTIES OMBREL_HEADER_DIRS "${header_dirs}")
  # The target that compiles the folder's sources, for settings of their own.
  if(common)
    set(OMBREL_SOURCES_TARGET ${name}_part PARENT_SCOPE)
  else()
    set(OMBREL_SOURCES_TARGET ${name} PARENT_SCOPE)
  endif()
endfunction()

# ombrel_interface(<name> HEADERS <files...> [PUBLIC <libs...>] [TYPES <libs...>])
# A few headers of the current folder as a target of their own, so that code
# linking it sees those headers and no other of the folder: they include the
# PUBLIC libraries (linked) and the TYPES libraries (headers only, as
# ombrel_library's HEADERS).
function(ombrel_interface name)
  cmake_parse_arguments(I "" "" "HEADERS;PUBLIC;TYPES" ${ARGN})
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY "${OMBREL_SOURCE_ROOT}"
             OUTPUT_VARIABLE folder)
  set(include_root "${CMAKE_BINARY_DIR}/include/${name}")
  file(MAKE_DIRECTORY "${include_root}/${folder}")
  foreach(header ${I_HEADERS})
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${include_root}/${folder}/${header}" SYMBOLIC)
  endforeach()
  _ombrel_header_dirs(header_dirs ${I_PUBLIC} ${I_TYPES})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE "${include_root}" ${header_dirs})
  target_link_libraries(${name} INTERFACE ${I_PUBLIC})
endfunction()

# ombrel_program(<name> <sources...> LINKS <targets...>): a program of the
# project's own (tools, tests, benchmarks) with the same warnings.
function(ombrel_program name)
  cmake_parse_arguments(P "" "" "LINKS" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LINKS} ombrel_warnings)
endfunction()
