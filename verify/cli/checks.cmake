# The command line under bad input, natively and as TR6800.EXE under Wine.
add_test(NAME cli.native.bad_input
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/check_cli.py
                 --program $<TARGET_FILE:probe_program> --incomplete $<TARGET_FILE:incomplete_program>
                 -- $<TARGET_FILE:tr6800>)
if(PE_DIR)
  add_test(NAME cli.wine.bad_input
           COMMAND ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/check_cli.py --wine
                   --program ${PE_DIR}/probe_program.dll --incomplete ${PE_DIR}/incomplete_program.dll
                   -- wine ${PE_DIR}/TR6800.EXE)
  set_tests_properties(cli.wine.bad_input PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()
