# Reads the resources of the Windows program back with windres and checks its manifest and version.
# Run with -DWINDRES=<windres> -DPROGRAM=<wayfindermark.exe>.
execute_process(COMMAND ${WINDRES} --input ${PROGRAM} --input-format coff --output-format rc
                OUTPUT_VARIABLE resources ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "windres cannot read the resources of ${PROGRAM}: ${errors}")
endif()
# windres writes a quote inside a string as two quotes.
string(REPLACE "\"\"" "\"" resources "${resources}")

string(REGEX MATCHALL "/\\* RT_MANIFEST \\*/" manifests "${resources}")
list(LENGTH manifests manifestCount)
if(NOT manifestCount EQUAL 1)
    message(FATAL_ERROR "expected one application manifest, found ${manifestCount}:\n${resources}")
endif()

foreach(expected
        "1 24 /* RT_MANIFEST */"
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
        "1 VERSIONINFO"
        "FILEVERSION 1, 0, 0, 0"
        "PRODUCTVERSION 1, 0, 0, 0"
        "VALUE \"FileVersion\", \"1.0\""
        "VALUE \"ProductVersion\", \"1.0\""
        "VALUE \"ProductName\", \"Wayfindermark\"")
    string(FIND "${resources}" "${expected}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "missing from the resources of ${PROGRAM}: ${expected}\n${resources}")
    endif()
endforeach()
