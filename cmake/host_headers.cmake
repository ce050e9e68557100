# Header-only libraries from Debian's packages.  The MinGW build takes them
# from the host's /usr/include too, each through a folder of its own that
# holds nothing else, so that no other host header shadows MinGW's.
# host_headers(VAR folder probe): VAR names a folder holding only `folder`,
# the host's /usr/include/<folder>, found by its file `probe`.
function(host_headers var folder probe)
  find_path(${var}_HOST ${folder}/${probe} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/host_include/${folder})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${${var}_HOST}/${folder} ${dir}/${folder} SYMBOLIC)
  set(${var} ${dir} PARENT_SCOPE)
endfunction()
