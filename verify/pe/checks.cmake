# The host-operation table of the tester against the import definition the
# test program links with.
add_test(NAME pe.host_op_table
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/pe/check_host_ops.py -- $<TARGET_FILE:tr6800>)
