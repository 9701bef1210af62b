# Reads the headers of the built velmora.exe: a windowed program, which starts
# without a console, carrying one resource, its manifest, as type 24 with id 1,
# the one the loader reads for a process.
execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}"
    OUTPUT_VARIABLE headers RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}: ${errors}")
endif()
if(NOT headers MATCHES "Subsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)")
    message(FATAL_ERROR "${PROGRAM} is not a windowed (GUI-subsystem) program")
endif()
string(REGEX MATCH "The \\.rsrc Resource Directory section:\n([^\n]+\n)+" resources "${headers}")
if(NOT resources MATCHES
   "Type Table:[^\n]*IDs: 1\n[^\n]*Entry: ID: 0x000018[^\n]*\n[^\n]*Name Table:[^\n]*IDs: 1\n[^\n]*Entry: ID: 0x000001,")
    message(FATAL_ERROR "${PROGRAM} does not carry its manifest alone as resource 1:\n${resources}")
endif()
