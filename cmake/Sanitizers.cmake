# ZELVAN_SANITIZE: the whole tree under AddressSanitizer and UndefinedBehaviorSanitizer, stopping
# at the first fault (`./dev test` runs the engine, logging and share tests so, in build-asan).
# ZELVAN_FUZZ: the same, plus libFuzzer's coverage instrumentation everywhere and the fuzz targets
# of tests/fuzz (`./dev fuzz` makes such a build, in build-fuzz). libFuzzer comes with clang only.
if(ZELVAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZELVAN_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  set(ZELVAN_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link
                      -fsanitize-coverage-allowlist=${PROJECT_SOURCE_DIR}/tests/fuzz/coverage_allowlist.txt
                      -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/tests/fuzz/coverage_ignorelist.txt)
endif()
if(ZELVAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # GCC 12 sees uninitialised members in libstdc++'s own std::regex and std::function code once it
  # is instrumented; the warning says nothing about this tree there, and -Werror would stop CI.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
