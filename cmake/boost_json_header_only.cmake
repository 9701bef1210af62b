# No Boost.JSON library is packaged for MinGW, so the cross-build compiles the
# library from Debian's headers into a small static library of its own.
add_library(velmora_json STATIC "${CMAKE_CURRENT_LIST_DIR}/boost_json_src.cpp")
# Only Boost's own directory is wanted here: adding all of /usr/include would let
# the host's C library headers shadow MinGW's.
target_include_directories(velmora_json SYSTEM PUBLIC "${CMAKE_BINARY_DIR}/boost-include")
target_compile_definitions(velmora_json PUBLIC BOOST_JSON_NO_LIB BOOST_CONTAINER_NO_LIB)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/boost-include")
file(CREATE_LINK /usr/include/boost "${CMAKE_BINARY_DIR}/boost-include/boost" SYMBOLIC)
