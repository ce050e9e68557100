# Signals and programs that do not come back keep what was tested, natively
# and as TR6800.EXE under Wine.
add_test(NAME outputs.native.interrupted
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/outputs/check_interrupt.py
                 --program $<TARGET_FILE:probe_program> --faulting $<TARGET_FILE:faulting_program>
                 -- $<TARGET_FILE:tr6800>)
set_tests_properties(outputs.native.interrupted PROPERTIES TIMEOUT 120)
if(PE_DIR)
  add_test(NAME outputs.wine.interrupted
           COMMAND ${PE_BUILD} ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/outputs/check_interrupt.py --wine
                   --program ${PE_DIR}/probe_program.dll --faulting ${PE_DIR}/faulting_program.dll
                   -- wine ${PE_DIR}/TR6800.EXE)
  set_tests_properties(outputs.wine.interrupted PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()

# --jobs writes what --jobs 1 writes; memory stays flat in the wafers.
set(LOT_SCALE_MEMORY "")
if(PROBE_SANITIZE)
  set(LOT_SCALE_MEMORY --no-memory)  # its allocator keeps freed memory in quarantine
endif()
add_test(NAME outputs.native.lot_scale
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/outputs/check_lot_scale.py ${LOT_SCALE_MEMORY}
                 $<TARGET_FILE:probe_program> -- $<TARGET_FILE:tr6800>)
if(PE_DIR)
  add_test(NAME outputs.wine.lot_scale
           COMMAND ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/outputs/check_lot_scale.py
                   ${PE_DIR}/probe_program.dll -- wine ${PE_DIR}/TR6800.EXE)
  set_tests_properties(outputs.wine.lot_scale PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()

# The outputs land as a set: kills at random moments, a full disk (a small
# tmpfs; skipped where it cannot be mounted), two runs into one folder.
add_test(NAME outputs.native.output_set
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/outputs/check_output_set.py
                 --program $<TARGET_FILE:probe_program> -- $<TARGET_FILE:tr6800>)
set_tests_properties(outputs.native.output_set PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
if(PE_DIR)
  add_test(NAME outputs.wine.output_set
           COMMAND ${CMAKE_COMMAND} -E env ${WINE_ENV}
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/outputs/check_output_set.py
                   --kills 4 --pairs 1 --no-disk --program ${PE_DIR}/probe_program.dll -- wine ${PE_DIR}/TR6800.EXE)
  set_tests_properties(outputs.wine.output_set PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()
