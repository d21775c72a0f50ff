# zelvan_library(NAME DIR DEPS...): a static library of DIR/*.cpp (found anew at each build), with
# src/ as its include root. A folder with no sources yet gives an interface library, so that the
# tree configures while a subsystem is still being written.
function(zelvan_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  # A program's main() is its executable's, never its library's.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC zelvan_warnings ${ARGN})
    if(ZELVAN_UNITY_LIBRARIES)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
