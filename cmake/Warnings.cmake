# Every target of the project gets the same warnings through zelvan_warnings.
add_library(zelvan_warnings INTERFACE)
target_compile_options(zelvan_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpedantic)
if(ZELVAN_WERROR)
  target_compile_options(zelvan_warnings INTERFACE -Werror)
endif()
