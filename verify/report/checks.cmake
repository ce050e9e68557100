# The STDF datalog, wafer map and report.
#  - report.*.golden_tiny_lot: seven scripted dice, one per bin; the STDF
#    must equal tiny_lot.stdf byte for byte, natively and from TR6800.EXE
#    under Wine.  After a deliberate change of the datalog, rewrite it with
#      check_golden.py --dice tiny_lot.dice --expect tiny_lot.stdf --update -- TESTER PROGRAM
#  - report.native.default_wafer: the round trip through our reader, the
#    map and report well-formed with every bin, the reader's errors on the
#    run's own STDF cut short.
#  - report.native.browser: the report in headless Chromium (tooltip,
#    drill-down, colouring by value, the incomplete-file warning, a lot, a
#    wafer of 66,000 dice).
#  - report.wine.same_as_native: the default wafer's STDF, map and report
#    from TR6800.EXE equal the native ones.
set(REPORT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/report)

add_test(NAME report.native.golden_tiny_lot
         COMMAND ${Python3_EXECUTABLE} ${REPORT_DIR}/check_golden.py
                 --dice ${REPORT_DIR}/tiny_lot.dice --expect ${REPORT_DIR}/tiny_lot.stdf
                 -- $<TARGET_FILE:tr6800> $<TARGET_FILE:probe_program>)
add_test(NAME report.native.default_wafer
         COMMAND ${Python3_EXECUTABLE} ${REPORT_DIR}/check_report.py
                 --native $<TARGET_FILE:tr6800> $<TARGET_FILE:probe_program>)
set_tests_properties(report.native.default_wafer PROPERTIES TIMEOUT 300)
# The page's script is the same in every build: the native one runs it.
if(NOT PROBE_SANITIZE)
  add_test(NAME report.native.browser
           COMMAND ${Python3_EXECUTABLE} ${REPORT_DIR}/check_browser.py
                   --native $<TARGET_FILE:tr6800> $<TARGET_FILE:probe_program>)
  set_tests_properties(report.native.browser PROPERTIES TIMEOUT 300)
endif()

if(PE_DIR)
  add_test(NAME report.wine.golden_tiny_lot
           COMMAND ${PE_BUILD} ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${REPORT_DIR}/check_golden.py
                   --dice ${REPORT_DIR}/tiny_lot.dice --expect ${REPORT_DIR}/tiny_lot.stdf
                   -- wine ${PE_DIR}/TR6800.EXE ${PE_DIR}/probe_program.dll)
  add_test(NAME report.wine.same_as_native
           COMMAND ${PE_BUILD} ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${REPORT_DIR}/check_report.py
                   --native $<TARGET_FILE:tr6800> $<TARGET_FILE:probe_program>
                   --wine ${PE_DIR}/TR6800.EXE ${PE_DIR}/probe_program.dll)
  set_tests_properties(report.wine.golden_tiny_lot report.wine.same_as_native
                       PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()
