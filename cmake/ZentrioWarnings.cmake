# Our own code builds with every common warning, and a warning is an error.
option(ZENTRIO_WERROR "Treat warnings as errors" OFF)

function(zentrio_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # clang checks the lock coverage the code declares (platform/vcl/ThreadSafety.h).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
    if(ZENTRIO_WERROR)
      target_compile_options(${target} PRIVATE -Werror=thread-safety)
    endif()
  endif()
endfunction()
