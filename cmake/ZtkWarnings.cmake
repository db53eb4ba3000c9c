# Every target of ours compiles with the same strict warnings, treated as errors.
add_library(ztk_warnings INTERFACE)
if(MSVC)
  target_compile_options(ztk_warnings INTERFACE /W4 /WX)
else()
  target_compile_options(ztk_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                -Wsign-conversion -Wold-style-cast -Werror)
endif()
