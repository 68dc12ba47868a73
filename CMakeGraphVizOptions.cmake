# What `cmake --graphviz` draws: the installer's libraries and the program,
# without the tests, benchmarks, fuzz replays, stand-in programs, the warnings
# target and the packages below them (see docs/ARCHITECTURE.md;
# scripts/draw-libraries draws docs/libraries.svg from it).
set(GRAPHVIZ_GRAPH_NAME "libraries")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS
  "_tests$" "^bench_" "^placement_" "^unloadable_live$" "ombrel_test_support" "ombrel_warnings" "ombrel_deployment" "ombrel_build_identity"
  "^hdiutil$" "^ditto$" "^codesign$" "^spctl$" "^make-sample-release$" "^dev_identity$"
  "^make-artwork$" "^window-shot$" "^exchange$" "^suite_lock_writer$" "^ombrel_window_stage$" "^open$" "^ombrel-sample$" "^demo" "^screenshot$"
  "^replay_" "^fuzz_" "^ombrel_fuzz_replay$" "^make-hostile-plists$")
