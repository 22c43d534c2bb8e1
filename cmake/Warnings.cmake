# Compiler warnings for our own targets; NX_WERROR turns them into errors.
function(nx_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wnon-virtual-dtor -Wsuggest-override -Wformat=2 -Wimplicit-fallthrough
        -Wshadow)
    if(NX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
