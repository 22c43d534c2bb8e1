# Reads the resources of the Windows program back with windres and checks its manifest and version.
# Run with -DWINDRES=<windres> -DPROGRAM=<wayfindermark.exe> -DVERSION=<project version> -DLICENSE=<LICENSE>.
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

# The version as the resources spell it: "1.2" is FILEVERSION 1, 2, 0, 0 and manifest version 1.2.0.0.
string(REPLACE "." ";" parts "${VERSION}")
list(LENGTH parts partCount)
while(partCount LESS 4)
    list(APPEND parts 0)
    math(EXPR partCount "${partCount} + 1")
endwhile()
list(JOIN parts ", " commas)
list(JOIN parts "." dotted)

# Whoever LICENSE names as the holder is who the program's copyright names.
file(STRINGS ${LICENSE} copyright REGEX "^Copyright " LIMIT_COUNT 1)

foreach(expected
        "1 24 /* RT_MANIFEST */"
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
        "name=\"Wayfindermark\" version=\"${dotted}\""
        "1 VERSIONINFO"
        "FILEVERSION ${commas}"
        "PRODUCTVERSION ${commas}"
        "VALUE \"FileVersion\", \"${VERSION}\""
        "VALUE \"ProductVersion\", \"${VERSION}\""
        "VALUE \"ProductName\", \"Wayfindermark\""
        "VALUE \"LegalCopyright\", \"${copyright}\"")
    string(FIND "${resources}" "${expected}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "missing from the resources of ${PROGRAM}: ${expected}\n${resources}")
    endif()
endforeach()
if(NOT resources MATCHES "VALUE \"CompanyName\", \"[^\"]+\"")
    message(FATAL_ERROR "no CompanyName in the resources of ${PROGRAM}\n${resources}")
endif()
