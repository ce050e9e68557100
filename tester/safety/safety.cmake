# The safety monitor's pieces the build makes: the default board built in
# from its file, and the TOML parser's headers.

# toml++ is header-only (see cmake/host_headers.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/host_headers.cmake)
host_headers(TOMLPP_INCLUDE_DIR toml++ toml.h)

set(DEFAULT_BOARD_FILE ${CMAKE_SOURCE_DIR}/tester/safety/default_board.toml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DEFAULT_BOARD_FILE})
file(READ ${DEFAULT_BOARD_FILE} DEFAULT_BOARD_TEXT)
set(DEFAULT_BOARD_SOURCE ${CMAKE_BINARY_DIR}/default_board.cpp)
file(CONFIGURE OUTPUT ${DEFAULT_BOARD_SOURCE} CONTENT
"// Made by the build from tester/safety/default_board.toml.
#include \"tester/safety/board.h\"
const char* vt::DefaultBoardText() { return R\"board(@DEFAULT_BOARD_TEXT@)board\"; }
" @ONLY)
