# What the packages and the Windows resources say about the project (from project() and LICENSE), and
# the install defaults every package shares.
set(NX_VENDOR "The Wayfindermark developers")
set(NX_SUMMARY "keep marked hosts entries pointing at a name that resolves")

# The copyright line of LICENSE, so the licence file is the one place that names the holder and the years.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE NX_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT NX_COPYRIGHT)
    message(FATAL_ERROR "LICENSE has no line starting with 'Copyright '")
endif()

# Windows resources, manifests and installers want four numbers; the parts project() leaves out are 0.
set(NX_VERSION_PARTS)
foreach(part MAJOR MINOR PATCH TWEAK)
    if(PROJECT_VERSION_${part} STREQUAL "")
        list(APPEND NX_VERSION_PARTS 0)
    else()
        list(APPEND NX_VERSION_PARTS ${PROJECT_VERSION_${part}})
    endif()
endforeach()
list(JOIN NX_VERSION_PARTS "." NX_VERSION_DOTTED)
list(JOIN NX_VERSION_PARTS ", " NX_VERSION_COMMAS)

# Folders made by an installation are 755 whatever the umask of whoever builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
