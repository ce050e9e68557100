# The command line under bad input, natively and as TR6800.EXE under Wine.
add_test(NAME cli.native.bad_input
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/check_cli.py
                 --program $<TARGET_FILE:probe_program> --incomplete $<TARGET_FILE:incomplete_program>
                 -- $<TARGET_FILE:tr6800>)
if(PE_DIR)
  add_test(NAME cli.wine.bad_input
           COMMAND ${PE_BUILD} ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/check_cli.py
                   --program ${PE_DIR}/probe_program.dll --incomplete ${PE_DIR}/incomplete_program.dll
                   -- wine ${PE_DIR}/TR6800.EXE)
  set_tests_properties(cli.wine.bad_input PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()

# Process parameters from the command line reach the dice: a reference
# above the pre-trim limits fails every die there, a leaky process every
# die at the leakage test.
foreach(case "reference=2.8|5  Vref_Pre" "vcc-leakage=50e-6|4  Ioff")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 setting)
  list(GET parts 1 bin)
  string(REGEX REPLACE "=.*" "" name "${setting}")
  add_test(NAME cli.native.process_${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/expect_output.py
                   "Yield: 0 of 12 passed.*\n *${bin} +12 +100.0%"
                   -- $<TARGET_FILE:tr6800> --diameter 20 --defects 0 --process ${setting}
                   --out ${CMAKE_CURRENT_BINARY_DIR}/process_${name} $<TARGET_FILE:probe_program>)
endforeach()

# Inputs of any size or kind, and outputs aimed at the run's own inputs.
# (AddressSanitizer cannot start under the address-space limits it sets.)
set(no_memory_limit "")
if(PROBE_SANITIZE)
  set(no_memory_limit --no-memory-limit)
endif()
add_test(NAME cli.native.inputs
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/check_inputs.py
                 --program $<TARGET_FILE:probe_program> ${no_memory_limit} -- $<TARGET_FILE:tr6800>)
if(PE_DIR)
  add_test(NAME cli.wine.inputs
           COMMAND ${PE_BUILD} ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/check_inputs.py
                   --program ${PE_DIR}/probe_program.dll -- wine ${PE_DIR}/TR6800.EXE)
  set_tests_properties(cli.wine.inputs PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()
