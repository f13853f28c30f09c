# Our own code builds with every common warning. With ZENTRIO_WERROR (the project's own checks,
# scripts/test) a warning is an error; other builds show warnings without stopping, so that a new
# compiler's new warning can't break a user's build.
option(ZENTRIO_WERROR "Treat compiler warnings in the project's own code as errors" OFF)

function(zentrio_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # clang checks the lock coverage the code declares (platform/vcl/ThreadSafety.h).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(ZENTRIO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12's -Wrestrict misreads std::string concatenation inlined at -O3 (it reports overlaps of
    # sizes near 2^63 in operator+ of a short literal); it stays a warning there, not an error.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${target} PRIVATE -Werror=thread-safety)
    endif()
  endif()
endfunction()
