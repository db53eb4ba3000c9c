# Every target of ours compiles with the same strict warnings. Treating them as errors is a
# developer setting (the presets and scripts/test turn it on), so that a newer compiler's new
# warning never breaks a user's or a packager's build.
option(ZTK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(ztk_warnings INTERFACE)
if(MSVC)
  target_compile_options(ztk_warnings INTERFACE /W4 $<$<BOOL:${ZTK_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(ztk_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                -Wsign-conversion -Wold-style-cast
                                                $<$<BOOL:${ZTK_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
