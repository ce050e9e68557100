# Every measurement names its own source line, natively and under Wine,
# in both module builds.
set(LINES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/lines)
foreach(program probe_program probe_program_tmp)
  add_test(NAME lines.native.${program}
           COMMAND ${Python3_EXECUTABLE} ${LINES_DIR}/check_source_lines.py
                   --scenario ${LINES_DIR}/every_measurement.scn
                   -- $<TARGET_FILE:tr6800> $<TARGET_FILE:${program}>)
  if(PE_DIR)
    add_test(NAME lines.wine.${program}
             COMMAND ${PE_BUILD} ${CMAKE_COMMAND} -E env ${WINE_ENV}
                     ${Python3_EXECUTABLE} ${LINES_DIR}/check_source_lines.py
                     --scenario ${LINES_DIR}/every_measurement.scn
                     -- wine ${PE_DIR}/TR6800.EXE ${PE_DIR}/${program}.dll)
    set_tests_properties(lines.wine.${program} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endforeach()
