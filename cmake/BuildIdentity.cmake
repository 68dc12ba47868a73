# The build's identity: a random value made each time the build is
# configured, compiled into the program (build/BuildIdentity.h) and, as an ELF
# note, into the libraries of its bundle (OMBREL_BUILD_NOTE, a source to add
# to them). The program reads the note from its live side's file before it
# loads it, so a library of another build is refused, never loaded.
string(RANDOM LENGTH 32 ALPHABET "0123456789abcdef" OMBREL_BUILD_IDENTITY)
set(identity_root "${CMAKE_BINARY_DIR}/generated-identity")
configure_file("${CMAKE_CURRENT_LIST_DIR}/BuildIdentity.h.in" "${identity_root}/build/BuildIdentity.h" @ONLY)
set(OMBREL_BUILD_NOTE "${identity_root}/BuildNote.cpp")
configure_file("${CMAKE_CURRENT_LIST_DIR}/BuildNote.cpp.in" "${OMBREL_BUILD_NOTE}" @ONLY)
add_library(ombrel_build_identity INTERFACE)
target_include_directories(ombrel_build_identity INTERFACE "${identity_root}")
