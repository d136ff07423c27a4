# The warnings every target of this project is compiled with (as errors
# where the preset sets CMAKE_COMPILE_WARNING_AS_ERROR). Set on each of our
# own targets rather than for the whole directory, so that they never reach
# code built from other projects' sources, such as GoogleTest's.
function(tilv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
