# The benchmarks (run on demand by scripts/bench.sh, never timed here) and
# the functional checks that keep their figures honest.
find_package(benchmark REQUIRED)

set(BENCH_DIR ${CMAKE_SOURCE_DIR}/bench)

# The recording the replay host answers from: a small wafer of passing dice
# traced by the native virtual tester, source lines kept.
set(BENCH_RECORDING ${CMAKE_CURRENT_BINARY_DIR}/bench/touchdown.trace)
add_custom_command(
  OUTPUT ${BENCH_RECORDING}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/bench/recording_run
  COMMAND $<TARGET_FILE:tr6800> --out ${CMAKE_CURRENT_BINARY_DIR}/bench/recording_run
          --diameter 15 --die 2.5x2.5 --edge 3 --seed 1 --defects 0 --start-time 1
          --trace ${BENCH_RECORDING} $<TARGET_FILE:probe_program> > ${CMAKE_CURRENT_BINARY_DIR}/bench/recording_run/summary.txt
  DEPENDS tr6800 probe_program
  COMMENT "Recording a touchdown of two passing dice for the replay host")
add_custom_target(bench_recording DEPENDS ${BENCH_RECORDING})

# The trace decoder, and the host that keeps nothing and answers from the
# recording.  The host defines the host operations itself, so it never
# shares a binary with tester_core.
add_library(bench_trace STATIC ${BENCH_DIR}/trace_calls.cpp ${CMAKE_SOURCE_DIR}/tester/core/format.cpp)
target_include_directories(bench_trace PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/frame)
target_compile_options(bench_trace PRIVATE -Wall -Wextra)
add_library(replay_host STATIC ${BENCH_DIR}/replay_host.cpp)
target_link_libraries(replay_host PUBLIC bench_trace)
target_compile_options(replay_host PRIVATE -Wall -Wextra)

# The recorded touchdown as straight-line code: the lowest floor.
add_executable(bench_codegen ${BENCH_DIR}/codegen.cpp)
target_link_libraries(bench_codegen PRIVATE bench_trace)
set(BENCH_COMPILED ${CMAKE_CURRENT_BINARY_DIR}/bench/compiled_touchdown.cpp)
add_custom_command(
  OUTPUT ${BENCH_COMPILED}
  COMMAND bench_codegen ${BENCH_RECORDING} ${BENCH_COMPILED}
  DEPENDS bench_codegen ${BENCH_RECORDING}
  COMMENT "Writing the recorded touchdown out as code")

# The module's own sources, compiled as for the test program.
add_library(bench_module OBJECT ${PROBE_SOURCES})
target_include_directories(bench_module PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/frame)
target_compile_options(bench_module PRIVATE ${PROBE_FLAGS})

add_executable(probe_bench ${BENCH_DIR}/overhead.cpp ${BENCH_COMPILED} $<TARGET_OBJECTS:bench_module>)
target_include_directories(probe_bench PRIVATE ${BENCH_DIR})
target_link_libraries(probe_bench PRIVATE replay_host benchmark::benchmark)
target_compile_definitions(probe_bench PRIVATE PROBE_BENCH_RECORDING="${BENCH_RECORDING}")
target_compile_options(probe_bench PRIVATE -Wall -Wextra)
add_dependencies(probe_bench bench_recording)

# The module, run against the replay, makes the recorded calls word for
# word, and so do both floors: the sides of the overhead ratio do the same
# host work.
add_test(NAME bench.replay_matches_module
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/expect_output.py
                 "module and both floors make the [0-9]+ recorded calls"
                 -- $<TARGET_FILE:probe_bench> --check-only)

# Virtual test time against the waits: equal with costs off, waits plus
# cost times calls with costs on, per item and per touchdown.
add_test(NAME bench.native.test_time_floor
         COMMAND ${Python3_EXECUTABLE} ${BENCH_DIR}/test_time.py check --program $<TARGET_FILE:probe_program>
                 -- $<TARGET_FILE:tr6800>)
if(PE_DIR)
  add_test(NAME bench.wine.test_time_floor
           COMMAND ${PE_BUILD} ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${BENCH_DIR}/test_time.py check --program ${PE_DIR}/probe_program.dll
                   -- wine ${PE_DIR}/TR6800.EXE)
  set_tests_properties(bench.wine.test_time_floor PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()

# The modelled costs test_time.py's report reads from the tester's header.
add_test(NAME bench.modelled_costs_read
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bench/modelled_costs.py -- $<TARGET_FILE:tr6800>)

# The replay check itself refuses a recording the module does not match.
add_test(NAME bench.replay_catches_differences
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bench/replay_catches.py
                 $<TARGET_FILE:probe_bench> ${BENCH_RECORDING})
