# Our own code builds with every common warning, and a warning is an error.
function(zentrio_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
