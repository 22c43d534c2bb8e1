# Compiler warnings for our own targets; a preset turns them into errors (CMAKE_COMPILE_WARNING_AS_ERROR).
function(nx_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wnon-virtual-dtor -Wsuggest-override -Wformat=2 -Wimplicit-fallthrough
        -Wshadow)
endfunction()
