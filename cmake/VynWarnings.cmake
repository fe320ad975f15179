# Warnings for our own targets, kept PRIVATE so consumers see none of them.
function(vyn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
endfunction()
