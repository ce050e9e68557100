# Record and replay: a recorded wafer replayed against the same program
# gives the same trace byte for byte; against a changed build the replay
# names where the calls left the recording; scenario hygiene.  Natively on
# the 15 mm wafer and on a small one with failing dice, under Wine on the
# 15 mm wafer and from a native recording.
set(COMPARE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/compare)
add_test(NAME compare.native.record_replay
         COMMAND ${Python3_EXECUTABLE} ${COMPARE_DIR}/check_replay.py
                 --wafers "--diameter 15" --wafers "--diameter 30 --defects 5 --seed 3"
                 -- $<TARGET_FILE:tr6800> $<TARGET_FILE:probe_program> $<TARGET_FILE:probe_program_extra_call>)
if(PE_DIR)
  add_test(NAME compare.wine.record_replay
           COMMAND ${PE_BUILD} ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${COMPARE_DIR}/check_replay.py --wafers "--diameter 15"
                   --recorded-by "$<TARGET_FILE:tr6800> $<TARGET_FILE:probe_program>"
                   -- wine ${PE_DIR}/TR6800.EXE ${PE_DIR}/probe_program.dll ${PE_DIR}/probe_program_extra_call.dll)
  set_tests_properties(compare.wine.record_replay PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()

# compare: the two builds of the program over the default wafer are the
# same, natively and under Wine; natively, over a small wafer, builds with a
# tighter limit, a longer wait and one more call are told apart as they
# should be, and bad input is refused.
# The default wafer twice takes about 2 s natively and a minute in the
# sanitize build, which runs the small-wafer checks of the same code.
if(NOT PROBE_SANITIZE)
  add_test(NAME compare.native.two_builds_same
           COMMAND ${Python3_EXECUTABLE} ${COMPARE_DIR}/check_compare.py same
                   $<TARGET_FILE:tr6800> $<TARGET_FILE:probe_program> $<TARGET_FILE:probe_program_tmp>)
endif()
add_test(NAME compare.native.changed_builds
         COMMAND ${Python3_EXECUTABLE} ${COMPARE_DIR}/check_compare.py changes
                 $<TARGET_FILE:tr6800> $<TARGET_FILE:probe_program> $<TARGET_FILE:probe_program_tighter_limit>
                 $<TARGET_FILE:probe_program_longer_wait> $<TARGET_FILE:probe_program_extra_call>)
if(PE_DIR)
  add_test(NAME compare.wine.two_builds_same
           COMMAND ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${COMPARE_DIR}/check_compare.py same
                   wine ${PE_DIR}/TR6800.EXE ${PE_DIR}/probe_program.dll ${PE_DIR}/probe_program_tmp.dll)
  set_tests_properties(compare.wine.two_builds_same PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()
