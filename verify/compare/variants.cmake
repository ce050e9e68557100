# For our checks only: builds of the program that differ from probe_program
# in one place each, for the compare and replay checks.  The change is made
# to a copy of one source file at configure time; the text it replaces must
# occur exactly once, so that a variant cannot quietly equal the program.
function(add_program_variant name file old new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${file})
  file(READ ${CMAKE_SOURCE_DIR}/${file} text)
  string(FIND "${text}" "${old}" first)
  string(FIND "${text}" "${old}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "program variant ${name}: the text to replace must occur once in ${file}")
  endif()
  string(REPLACE "${old}" "${new}" text "${text}")
  get_filename_component(base ${file} NAME)
  set(edited ${CMAKE_BINARY_DIR}/variants/${name}/${base})
  file(CONFIGURE OUTPUT ${edited} CONTENT "${text}" @ONLY)
  set(sources ${PROBE_SOURCES})
  list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${file})
  add_probe_program(probe_program_${name} ${sources} ${edited})
endfunction()

# The pre-trim reference's limits tightened from 2.35..2.65 V.
add_program_variant(tighter_limit program/items/trim/vref_pre.cpp
  "kVref1Limits = {2.35, 2.65}" "kVref1Limits = {2.41, 2.59}")
# The settling wait before the reference is read doubled.
add_program_variant(longer_wait program/items/trim/vref_pre.cpp
  [=[ForceCurrent("Vref", 0.0, 1, 0, 1);
    Wait(0.01);]=]
  [=[ForceCurrent("Vref", 0.0, 1, 0, 1);
    Wait(0.02);]=])
# The supply current read twice, the first reading thrown away.
add_program_variant(extra_call program/items/trim/vref_pre.cpp
  [=[    (void)DpsMeasure("VCC", 0, 0, 2, 5,]=]
  [=[    (void)DpsMeasure("VCC", 0, 0, 2, 5, 0.00005, g_resultBuffers[4], __LINE__);
    (void)DpsMeasure("VCC", 0, 0, 2, 5,]=])
