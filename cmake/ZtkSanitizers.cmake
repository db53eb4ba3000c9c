# Sanitizers apply to everything in the build, dependencies of ours included.
if(ZTK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ZTK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(ZTK_SANITIZE STREQUAL "fuzzer")
  # clang only: coverage for libFuzzer on every object; the fuzz targets link the fuzzer itself.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT ZTK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZTK_SANITIZE must be empty, address, thread or fuzzer")
endif()
