# The fuzz targets as plain programs within the project's build, each run
# over its corpus as CTest entries labelled fuzz. Every input is replayed in
# a child limited in memory and CPU time (Replay.cpp): a row passes when the
# target returns for it.
add_library(ombrel_fuzz_replay STATIC Replay.cpp "${CMAKE_SOURCE_DIR}/tests/support/ChildProcess.cpp")
target_include_directories(ombrel_fuzz_replay PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(ombrel_fuzz_replay PRIVATE ombrel_warnings)

# Inputs too large or too plain to keep as files are made when the tests run.
set(made "${CMAKE_CURRENT_BINARY_DIR}/made")
ombrel_program(make-hostile-plists make-hostile-plists.cpp "${CMAKE_SOURCE_DIR}/tests/support/PlistValuesFromElsewhere.cpp"
  LINKS ombrel_plist)
target_include_directories(make-hostile-plists PRIVATE "${CMAKE_SOURCE_DIR}/tests")
add_test(NAME fuzz.make_hostile_plists COMMAND make-hostile-plists "${made}")
set_tests_properties(fuzz.make_hostile_plists PROPERTIES FIXTURES_SETUP fuzz_hostile_plists LABELS fuzz)
# A signature of this build, over its own sealed resources, reaches the
# checks of the chain that the kept seed (made by another build) cannot.
add_test(NAME fuzz.make_signed_sample
  COMMAND make-sample-release --output "${made}/signed-sample" --version 1.0.0)
set_tests_properties(fuzz.make_signed_sample PROPERTIES FIXTURES_SETUP fuzz_signed_sample LABELS fuzz)

set(seeds "${CMAKE_CURRENT_SOURCE_DIR}/seeds")
set(hostile_plists
  "${seeds}/info_plist/xml-attlist"
  "${seeds}/info_plist/xml-entity"
  "${CMAKE_SOURCE_DIR}/tests/pipeline/fixtures/nul-key.bplist"
  "${CMAKE_SOURCE_DIR}/tests/pipeline/fixtures/nul-string.bplist"
  "${CMAKE_SOURCE_DIR}/tests/pipeline/fixtures/nul-string.xml"
  "${made}/binary-refs-4x12"
  "${made}/binary-refs-2x22"
  "${made}/binary-int-refs-2x22"
  "${made}/xml-160000-attributes"
  "${made}/xml-30000-attribute-declarations"
  "${made}/xml-100000-namespaces")

# ombrel_fuzz_replay(<target> LINKS <libs...> INPUTS <files...> [ENVIRONMENT <var=value...>])
function(ombrel_fuzz_replay target)
  cmake_parse_arguments(R "" "" "LINKS;INPUTS;ENVIRONMENT" ${ARGN})
  ombrel_program(replay_${target} "fuzz_${target}.cpp" LINKS ombrel_fuzz_replay ${R_LINKS})
  foreach(input ${R_INPUTS})
    cmake_path(GET input FILENAME name)
    add_test(NAME fuzz.${target}.${name} COMMAND replay_${target} "${input}")
    set_tests_properties(fuzz.${target}.${name} PROPERTIES LABELS fuzz ENVIRONMENT "${R_ENVIRONMENT}")
    if(input MATCHES "^${made}/")
      set_tests_properties(fuzz.${target}.${name} PROPERTIES FIXTURES_REQUIRED fuzz_hostile_plists)
    endif()
  endforeach()
endfunction()

ombrel_fuzz_replay(info_plist LINKS ombrel_plist
  INPUTS "${seeds}/info_plist/binary" "${seeds}/info_plist/xml" ${hostile_plists})
ombrel_fuzz_replay(code_resources LINKS ombrel_signing
  INPUTS "${seeds}/code_resources/sample" ${hostile_plists})
ombrel_fuzz_replay(requirement LINKS ombrel_signing
  INPUTS "${seeds}/requirement/installer" "${seeds}/requirement/operators" "${seeds}/requirement/nested")
set(signed_sample "${made}/signed-sample/Ombrel.app/Contents/_CodeSignature")
ombrel_fuzz_replay(signed_data LINKS ombrel_signing
  INPUTS "${seeds}/signed_data/sample" "${seeds}/signed_data/nested-indefinite"
  ENVIRONMENT "FUZZ_CONTENT=${seeds}/signed_data-content" "FUZZ_ANCHORS=${OMBREL_TRUST_ANCHORS}")
add_test(NAME fuzz.signed_data.this-build COMMAND replay_signed_data "${signed_sample}/CodeSignature")
set_tests_properties(fuzz.signed_data.this-build PROPERTIES LABELS fuzz
  FIXTURES_REQUIRED fuzz_signed_sample
  ENVIRONMENT "FUZZ_CONTENT=${signed_sample}/CodeResources;FUZZ_ANCHORS=${OMBREL_TRUST_ANCHORS}")
# The replay's own limit: a target that allocates without bound must fail.
ombrel_program(replay_allocates_without_bound fuzz_allocates_without_bound.cpp LINKS ombrel_fuzz_replay)
add_test(NAME fuzz.replay_memory_limit
  COMMAND replay_allocates_without_bound "${CMAKE_CURRENT_SOURCE_DIR}/seeds/info_plist/xml")
set_tests_properties(fuzz.replay_memory_limit PROPERTIES LABELS fuzz WILL_FAIL TRUE)
ombrel_fuzz_replay(response_head LINKS ombrel_net
  INPUTS "${seeds}/response_head/ok" "${seeds}/response_head/bare-lf" "${seeds}/response_head/interim"
         "${seeds}/response_head/huge-length" "${CMAKE_SOURCE_DIR}/tests/platform/net/fixtures/head-signed-status")
ombrel_fuzz_replay(chunk_decoder LINKS ombrel_net
  INPUTS "${seeds}/chunk_decoder/chunks" "${seeds}/chunk_decoder/size-overflow")

# The same targets built for libFuzzer (this folder as a project of its own,
# with clang), each run once over its seeds.
add_test(NAME fuzz.libfuzzer_build
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/run-libfuzzer" "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/fuzz-libfuzzer"
          "${OMBREL_TRUST_ANCHORS}")
set_tests_properties(fuzz.libfuzzer_build PROPERTIES LABELS fuzz TIMEOUT 1500)
