# Compiler settings shared by every target of the project.
function(jk_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  # The math constants (M_PI...) as the C library of Linux declares them.
  if(WIN32)
    target_compile_definitions(${target} PRIVATE _USE_MATH_DEFINES)
  endif()
endfunction()

# A runtime module: a static library of the folder's sources.
function(jk_module name)
  add_library(${name} STATIC ${ARGN})
  jk_target_defaults(${name})
  target_link_libraries(${name} PUBLIC SDL2::SDL2 jk_platform)
endfunction()

# The runtime libraries that link as one rescanned group with the guest
# code: the execution loop runs guest code, guest code calls the scheduler
# and the machine's modules, the scheduler runs the guest's timer handler.
set(JADEKITE_RUNTIME_GROUP jk_core jk_dos jk_video jk_scene jk_audio jk_settings jk_session)

# jk_runtime_link_with(<var> <guest libraries>...): the link line of a program
# made of the runtime and the given guest code.
function(jk_runtime_link_with out)
  set(group ${JADEKITE_RUNTIME_GROUP} ${ARGN})
  list(JOIN group "," joined)
  set(${out} "$<LINK_GROUP:RESCAN,${joined}>" jk_platform SDL2::SDL2 OpenGL::GL m PARENT_SCOPE)
endfunction()

# The runtime with the translated game, and with no guest code (tests that
# bring a stand-in of their own).
jk_runtime_link_with(JADEKITE_LINK_ALL jk_translated)
jk_runtime_link_with(JADEKITE_RUNTIME_LINK)

# A GoogleTest executable registered with CTest as one test.
#   jk_add_gtest(name SOURCES a.cpp b.cpp LIBS jk_core ... [LABELS window])
function(jk_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  jk_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} jk_platform GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # Window tests play in real time against a virtual display: run them on
  # their own so that a parallel fuzzer or compile does not starve them.
  if("window" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
