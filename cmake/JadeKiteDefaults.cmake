# Compiler settings shared by every target of the project.
function(jk_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A runtime module: a static library of the folder's sources.
function(jk_module name)
  add_library(${name} STATIC ${ARGN})
  jk_target_defaults(${name})
  target_link_libraries(${name} PUBLIC SDL2::SDL2)
endfunction()
