# Hostile input.  With clang: two libFuzzer targets over the module and the
# virtual tester's core (hostile host answers) and one over the STDF reader,
# map and report (any bytes as a datalog), under AddressSanitizer and UBSan,
# each run for a bounded time from the seed corpus in corpus/<target>/
# (label fuzz).
# Without sanitizers: a small wafer run under valgrind's memcheck.
#
# A finding lands in <build>/verify/fuzz/<target>/found/; run the target on
# that file to see it again, with HOSTILE_TRACE=1 to print every host call.
set(FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

if(CMAKE_CXX_COMPILER_ID MATCHES Clang)
  set(PROBE_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the test suite")
  set(FUZZ_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # Optimised whatever the build type: executions per second are what a
  # bounded run is worth.
  set(FUZZ_OPTIMISE -O2 -g)

  # The module once more, with its writable state gathered in one section
  # (module_state.h) and coverage for the fuzzer.
  add_library(fuzz_module OBJECT ${PROBE_SOURCES})
  target_include_directories(fuzz_module PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/frame)
  target_compile_options(fuzz_module PRIVATE ${PROBE_FLAGS} ${FUZZ_OPTIMISE} ${FUZZ_SANITIZE} -fsanitize=fuzzer-no-link
                         -fno-zero-initialized-in-bss -include ${FUZZ_DIR}/module_state.h)

  # The harness with the part of the virtual tester's core that answers the
  # host operations, compiled here optimised (tester_core is -O0 in the
  # sanitize build, and the host's trace is most of the time of a run).
  add_library(fuzz_harness STATIC ${FUZZ_DIR}/harness.cpp ${FUZZ_DIR}/host_checks.cpp
              ${FUZZ_DIR}/hostile_input.cpp ${FUZZ_DIR}/module_memory.cpp
              ${CMAKE_SOURCE_DIR}/tester/core/host.cpp ${CMAKE_SOURCE_DIR}/tester/core/host_ops.cpp
              ${CMAKE_SOURCE_DIR}/tester/core/trace.cpp ${CMAKE_SOURCE_DIR}/tester/core/format.cpp
              ${CMAKE_SOURCE_DIR}/tester/core/instrument_names.cpp ${CMAKE_SOURCE_DIR}/tester/core/fixed_text.cpp
              # The host operations' hook into the safety monitor, which
              # the fuzz targets leave off.
              ${CMAKE_SOURCE_DIR}/tester/safety/monitor.cpp ${CMAKE_SOURCE_DIR}/tester/safety/board.cpp
              ${CMAKE_SOURCE_DIR}/tester/safety/safety_event.cpp ${DEFAULT_BOARD_SOURCE})
  target_include_directories(fuzz_harness PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(fuzz_harness PUBLIC TR6800_HOST=1)
  target_compile_options(fuzz_harness PRIVATE ${FUZZ_OPTIMISE} ${FUZZ_SANITIZE} -Wall -Wextra)

  # The program's host calls go through the checks of host_checks.cpp: each
  # operation of the host-operation table, and the sample's message box.  An
  # operation without its __wrap_ function does not link.
  set(HOST_OP_TABLE ${CMAKE_SOURCE_DIR}/tester/core/host_op_table.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HOST_OP_TABLE})
  file(READ ${HOST_OP_TABLE} host_op_table)
  string(REGEX MATCHALL "X\\([A-Za-z]+, +[0-9]+," host_op_rows "${host_op_table}")
  set(FUZZ_WRAPPED MessageBoxA)
  foreach(row IN LISTS host_op_rows)
    string(REGEX REPLACE "^X\\(([A-Za-z]+),.*" "\\1" op "${row}")
    list(APPEND FUZZ_WRAPPED ${op})
  endforeach()
  list(TRANSFORM FUZZ_WRAPPED PREPEND -Wl,--wrap=)

  # A bounded run of a target in the test suite, from its committed seeds
  # in corpus/<target>/ (only read); new inputs and findings go to the
  # build folder.
  # SECONDS S: another time than PROBE_FUZZ_SECONDS.
  function(add_fuzz_test target)
    cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "SECONDS" "")
    if(NOT FUZZ_SECONDS)
      set(FUZZ_SECONDS ${PROBE_FUZZ_SECONDS})
    endif()
    set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${target})
    file(MAKE_DIRECTORY ${work}/corpus ${work}/found)
    add_test(NAME fuzz.${target}
             COMMAND ${target} -max_total_time=${FUZZ_SECONDS} -timeout=10 ${FUZZ_UNPARSED_ARGUMENTS}
                     -print_final_stats=1 -artifact_prefix=${work}/found/
                     ${work}/corpus ${FUZZ_DIR}/corpus/${target})
    math(EXPR limit "${FUZZ_SECONDS} * 3 + 60")
    set_tests_properties(fuzz.${target} PROPERTIES LABELS fuzz TIMEOUT ${limit})
  endfunction()

  foreach(target fuzz_item fuzz_flow)
    add_executable(${target} ${FUZZ_DIR}/${target}.cpp $<TARGET_OBJECTS:fuzz_module>)
    target_link_libraries(${target} PRIVATE fuzz_harness)
    # Coverage comes from the module alone (fuzz_module); the target itself
    # only links libFuzzer's driver.
    target_compile_options(${target} PRIVATE ${FUZZ_OPTIMISE} ${FUZZ_SANITIZE})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer ${FUZZ_SANITIZE}
                        -Wl,-T,${FUZZ_DIR}/module_state.ld ${FUZZ_WRAPPED})
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${FUZZ_DIR}/module_state.ld)

    # Inputs may be long from the start (-len_control=0): a whole flow takes
    # over a thousand bytes of answers, and the ones that run out are
    # answered as a good die would be.
    add_fuzz_test(${target} -max_len=4096 -len_control=0)
  endforeach()

  # The module's state as the fuzz targets keep it, linked as they are.
  add_executable(fuzz_module_memory ${FUZZ_DIR}/module_memory_test.cpp $<TARGET_OBJECTS:fuzz_module>)
  target_link_libraries(fuzz_module_memory PRIVATE fuzz_harness GTest::gtest GTest::gtest_main)
  target_compile_options(fuzz_module_memory PRIVATE ${FUZZ_OPTIMISE} ${FUZZ_SANITIZE})
  target_link_options(fuzz_module_memory PRIVATE ${FUZZ_SANITIZE} -fsanitize=fuzzer-no-link
                      -Wl,-T,${FUZZ_DIR}/module_state.ld ${FUZZ_WRAPPED})
  set_target_properties(fuzz_module_memory PROPERTIES LINK_DEPENDS ${FUZZ_DIR}/module_state.ld)
  add_test(NAME fuzz.module_memory COMMAND fuzz_module_memory)

  # Any bytes as the STDF file of the report subcommand, seeded with the
  # golden tiny lot: the reader, the map and the report, with coverage.
  add_library(fuzz_report_core STATIC ${TESTER_CORE_SOURCES} ${DEFAULT_BOARD_SOURCE})
  target_include_directories(fuzz_report_core PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(fuzz_report_core PUBLIC TR6800_HOST=1)
  target_compile_options(fuzz_report_core PRIVATE ${FUZZ_OPTIMISE} ${FUZZ_SANITIZE} -fsanitize=fuzzer-no-link)
  add_executable(fuzz_report ${FUZZ_DIR}/fuzz_report.cpp)
  target_link_libraries(fuzz_report PRIVATE fuzz_report_core)
  target_compile_options(fuzz_report PRIVATE ${FUZZ_OPTIMISE} ${FUZZ_SANITIZE})
  target_link_options(fuzz_report PRIVATE -fsanitize=fuzzer ${FUZZ_SANITIZE})
  add_fuzz_test(fuzz_report -max_len=32768)

  # Any bytes as a scenario file, a die list, a command line: each parser
  # reads them or refuses them with one line (naming a line of the input
  # where there is one).  They run far faster than the flow: a few seconds
  # each in the suite cover what the committed seeds lead to.
  set(PROBE_PARSER_FUZZ_SECONDS 5 CACHE STRING "Seconds each parser fuzz target runs in the test suite")
  foreach(target fuzz_scenario fuzz_die_list fuzz_cli)
    add_executable(${target} ${FUZZ_DIR}/${target}.cpp ${FUZZ_DIR}/parser_checks.cpp)
    target_link_libraries(${target} PRIVATE fuzz_report_core)
    target_compile_options(${target} PRIVATE ${FUZZ_OPTIMISE} ${FUZZ_SANITIZE})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer ${FUZZ_SANITIZE})
    add_fuzz_test(${target} -max_len=4096 SECONDS ${PROBE_PARSER_FUZZ_SECONDS})
  endforeach()
  # The command line's code loads programs too, though the target never does.
  target_sources(fuzz_cli PRIVATE ${CMAKE_SOURCE_DIR}/tester/native/module_native.cpp)
  target_link_libraries(fuzz_cli PRIVATE ${CMAKE_DL_LIBS} pthread)
endif()

if(NOT PROBE_SANITIZE)
  # Required, so that the memory check cannot drop out of the suite unseen.
  find_program(VALGRIND valgrind REQUIRED)
  # Two small wafers through the whole native flow: every output written,
  # no memory error and no leak.
  add_test(NAME memcheck.wafer
           COMMAND ${VALGRIND} --error-exitcode=1 --leak-check=full -q
                   $<TARGET_FILE:tr6800> --diameter 30 --wafers 2 --jobs 1 --out ${CMAKE_CURRENT_BINARY_DIR}/memcheck_out
                   $<TARGET_FILE:probe_program>)
  set_tests_properties(memcheck.wafer PROPERTIES LABELS memcheck TIMEOUT 600)
endif()
