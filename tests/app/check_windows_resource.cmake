# Compiles the resource script, decompiles the result and checks that the
# manifest sits in it as the process manifest with what the loader must read.
# Windows refuses to start a program whose manifest is not well-formed XML,
# and Wine does not, so the form is checked here when xmllint is at hand.
if(XMLLINT)
    get_filename_component(rc_dir "${RC_FILE}" DIRECTORY)
    execute_process(
        COMMAND "${XMLLINT}" --noout "${rc_dir}/velmora.manifest"
        RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the manifest is not well-formed XML: ${errors}")
    endif()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

execute_process(
    COMMAND "${WINDRES}" -i "${RC_FILE}" -O coff -o "${WORK_DIR}/velmora_rc.o"
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "windres could not compile ${RC_FILE}: ${errors}")
endif()

execute_process(
    COMMAND "${WINDRES}" -i "${RC_FILE}" -O res -o "${WORK_DIR}/velmora.res"
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "windres could not compile ${RC_FILE}: ${errors}")
endif()
execute_process(
    COMMAND "${WINDRES}" -i "${WORK_DIR}/velmora.res" -O rc
    OUTPUT_VARIABLE script RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "windres could not read back its resource file: ${errors}")
endif()

# The decompiled script doubles the quotes inside its string lines.
set(expected
    "1 24 /* RT_MANIFEST */"
    "level=\"\"asInvoker\"\" uiAccess=\"\"false\"\""
    ">true</longPathAware>"
    "name=\"\"Microsoft.Windows.Common-Controls\"\" version=\"\"6.0.0.0\"\""
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}"
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
)
foreach(text IN LISTS expected)
    string(FIND "${script}" "${text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the compiled resources lack ${text}:\n${script}")
    endif()
endforeach()
