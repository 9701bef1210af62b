# GoogleTest for the cross-build: Debian ships no MinGW build of it, so it is
# compiled from Debian's sources, giving the same GTest:: targets that
# find_package(GTest) gives natively.
set(VELMORA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross-build")

# Third-party code is not held to our warning flags.
get_directory_property(_velmora_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${VELMORA_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_velmora_saved_options}")

# Listing the tests runs each executable under Wine, which only works once the
# prefix exists, so it happens when ctest runs rather than after the build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
include(GoogleTest)
