# A small seeded wafer gives the same summary and datalog natively and
# from TR6800.EXE under Wine: the same dice, bins, values and test times.
if(PE_DIR)
  add_test(NAME flow.same_wafer_native_and_wine
           COMMAND ${PE_BUILD} ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/flow/same_wafer.py
                   --native $<TARGET_FILE:tr6800> $<TARGET_FILE:probe_program>
                   --wine ${PE_DIR}/TR6800.EXE ${PE_DIR}/probe_program.dll
                   -- --diameter 60 --seed 7 --defects 3 --start-time 1700000000)
  set_tests_properties(flow.same_wafer_native_and_wine PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()

# A die or a touchdown of a seeded wafer tested alone (--die-at,
# --touchdown) is the one of the whole wafer's run: same rows, same trace.
add_test(NAME flow.native.die_alone
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/flow/die_alone.py
                 $<TARGET_FILE:tr6800> $<TARGET_FILE:probe_program>)
