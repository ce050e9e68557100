# For our checks only: programs that each break one electrical safety rule,
# in both builds.  Each is its faulty item (verify/safety/faulty/NAME.cpp)
# and the quiet rest of a flow, with every export a wafer run needs.
file(GLOB SAFETY_FAULTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/verify/safety/faulty/*.cpp)
list(FILTER SAFETY_FAULTS EXCLUDE REGEX "/quiet_flow\\.cpp$")
foreach(fault ${SAFETY_FAULTS})
  get_filename_component(name ${fault} NAME_WE)
  add_probe_program(unsafe_${name} ALL_EXPORTS ${fault} ${CMAKE_SOURCE_DIR}/verify/safety/faulty/quiet_flow.cpp)
endforeach()
