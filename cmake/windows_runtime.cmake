# What a program cross-built with MinGW-w64 needs beside it on Windows: the
# compiler's run-time DLLs and, with Qt, Qt's DLLs and the plugins it loads
# from folders beside the program. Every executable of the build lands in
# bin/ with all of these, so the test suites start under Wine as the program
# starts on a Windows PC; the program is installed with the same files.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# A cross compiler knows its run-time DLLs by -print-file-name; a native
# MinGW on Windows (MSYS2, Qt's own) keeps them beside itself in bin/ and
# answers with the bare name.
set(VELMORA_RUNTIME_DLLS)
get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        set(path "${compiler_dir}/${dll}")
    endif()
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is, "
            "and it is not beside the compiler")
    endif()
    file(REAL_PATH "${path}" path)
    list(APPEND VELMORA_RUNTIME_DLLS "${path}")
endforeach()

# velmora_imported_file(VAR TARGET): the file of an imported Qt target, which
# this Qt has in its release configuration only.
function(velmora_imported_file var target)
    get_target_property(path ${target} IMPORTED_LOCATION_RELEASE)
    if(NOT path)
        message(FATAL_ERROR "${target} names no release file")
    endif()
    set(${var} "${path}" PARENT_SCOPE)
endfunction()

if(VELMORA_QT)
    foreach(target Qt6::Core Qt6::Gui Qt6::Widgets)
        velmora_imported_file(path ${target})
        list(APPEND VELMORA_RUNTIME_DLLS "${path}")
    endforeach()
    velmora_imported_file(windows_platform Qt6::QWindowsIntegrationPlugin)
    velmora_imported_file(offscreen_platform Qt6::QOffscreenIntegrationPlugin)
    velmora_imported_file(vista_style Qt6::QWindowsVistaStylePlugin)
    file(COPY ${windows_platform} ${offscreen_platform}
        DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/platforms)
    file(COPY ${vista_style} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/styles)
    install(FILES ${windows_platform} ${offscreen_platform} DESTINATION platforms)
    install(FILES ${vista_style} DESTINATION styles)
    if(VELMORA_TESTS)
        find_package(Qt6 REQUIRED COMPONENTS Test)
        velmora_imported_file(test_dll Qt6::Test)
        file(COPY ${test_dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    endif()
endif()
file(COPY ${VELMORA_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
install(FILES ${VELMORA_RUNTIME_DLLS} DESTINATION .)
