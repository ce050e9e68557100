# The safety monitor end to end: each faulty program fires its own rule
# only, --safety strict, --board, the real program's warnings and the
# report's section; natively and as TR6800.EXE under Wine.
add_test(NAME safety.native.rules
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/safety/check_safety.py
                 --program $<TARGET_FILE:probe_program> --faulty ${CMAKE_BINARY_DIR} .so
                 -- $<TARGET_FILE:tr6800>)
if(PE_DIR)
  add_test(NAME safety.wine.rules
           COMMAND ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/safety/check_safety.py
                   --program ${PE_DIR}/probe_program.dll --faulty ${PE_DIR} .dll
                   -- wine ${PE_DIR}/TR6800.EXE)
  set_tests_properties(safety.wine.rules PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()
