# The safety monitor's pieces the build makes: the default board built in
# from its file, and the TOML parser's headers.

# toml++ is header-only.  The MinGW build takes it from the host's
# /usr/include too, through a folder of its own that holds nothing else, so
# that no other host header shadows MinGW's.
find_path(TOMLPP_HOST_INCLUDE toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(TOMLPP_INCLUDE_DIR ${CMAKE_BINARY_DIR}/toml_include)
file(MAKE_DIRECTORY ${TOMLPP_INCLUDE_DIR})
file(CREATE_LINK ${TOMLPP_HOST_INCLUDE}/toml++ ${TOMLPP_INCLUDE_DIR}/toml++ SYMBOLIC)

set(DEFAULT_BOARD_FILE ${CMAKE_SOURCE_DIR}/tester/safety/default_board.toml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DEFAULT_BOARD_FILE})
file(READ ${DEFAULT_BOARD_FILE} DEFAULT_BOARD_TEXT)
set(DEFAULT_BOARD_SOURCE ${CMAKE_BINARY_DIR}/default_board.cpp)
file(CONFIGURE OUTPUT ${DEFAULT_BOARD_SOURCE} CONTENT
"// Made by the build from tester/safety/default_board.toml.
#include \"tester/safety/board.h\"
const char* vt::DefaultBoardText() { return R\"board(@DEFAULT_BOARD_TEXT@)board\"; }
" @ONLY)
