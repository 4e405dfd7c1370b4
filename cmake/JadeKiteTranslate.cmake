# Build-time translation of guest programs.
#
#   jk_nasm_mz(<output file> <source.asm>)
#       assembles one of our own guest programs (guests/mz.inc) into an MZ file.
#   jk_translate_guest(<out_var> NAME <dir name> INPUT <MZ file> PROFILE zx|mus|plain
#                      [CHUNKS <n>] [MIN_CHUNK <instructions>] [HINTS <file>]
#                      [ARGS <more jk-translate options>...])
#       runs jk-translate at build time; the generated sources (build tree
#       only) are returned in <out_var>, with a source recording the input's
#       size and CRC-32 (zx_file_stamp, or mus_file_stamp for the mus profile).
#       The report lands next to them.

find_program(JADEKITE_NASM nasm REQUIRED)

function(jk_nasm_mz output source)
  add_custom_command(OUTPUT ${output}
    COMMAND ${JADEKITE_NASM} -f bin -I${PROJECT_SOURCE_DIR}/guests/ -o ${output} ${source}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/guests/mz.inc
    COMMENT "Assembling ${source}"
    VERBATIM)
endfunction()

function(jk_translate_guest out_var)
  cmake_parse_arguments(T "" "NAME;INPUT;PROFILE;CHUNKS;HINTS;MIN_CHUNK" "ARGS;DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME})
  if(NOT T_CHUNKS)
    set(T_CHUNKS 16)
  endif()
  set(outs)
  if(T_PROFILE STREQUAL "mus")
    list(APPEND outs ${dir}/mus_chunk.cpp)
    set(report ${dir}/mus_report.txt)
  else()
    math(EXPR last "${T_CHUNKS} - 1")
    foreach(k RANGE ${last})
      if(k LESS 10)
        set(k "0${k}")
      endif()
      list(APPEND outs ${dir}/zx_chunk_${k}.cpp)
    endforeach()
    list(APPEND outs ${dir}/zx_dispatch_gen.cpp)
    set(report ${dir}/zx_report.txt)
  endif()
  if(NOT T_MIN_CHUNK)
    set(T_MIN_CHUNK 512)
  endif()
  set(hint_args)
  set(hint_deps)
  if(T_HINTS)
    set(hint_args --hints ${T_HINTS})
    if(EXISTS ${T_HINTS})
      set(hint_deps ${T_HINTS})
    endif()
  endif()
  add_custom_command(OUTPUT ${outs} ${report}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND jk-translate --input ${T_INPUT} --profile ${T_PROFILE} --out ${dir} --chunks ${T_CHUNKS} --min-chunk-insns ${T_MIN_CHUNK}
            ${hint_args} ${T_ARGS} --rebuild "cmake --build ${CMAKE_BINARY_DIR}"
    DEPENDS jk-translate ${T_INPUT} ${hint_deps} ${T_DEPENDS}
    COMMENT "Translating ${T_INPUT} (${T_PROFILE})"
    VERBATIM)
  # The size and CRC-32 of the input, checked against the game files at start-up.
  if(T_PROFILE STREQUAL "mus")
    set(stamp_symbol mus_file_stamp)
  else()
    set(stamp_symbol zx_file_stamp)
  endif()
  add_custom_command(OUTPUT ${dir}/${stamp_symbol}.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND jk-translate --stamp --input ${T_INPUT} --symbol ${stamp_symbol} --build-dir ${CMAKE_BINARY_DIR} --out ${dir}/${stamp_symbol}.cpp
    DEPENDS jk-translate ${T_INPUT}
    COMMENT "Recording size and CRC-32 of ${T_INPUT}"
    VERBATIM)
  list(APPEND outs ${dir}/${stamp_symbol}.cpp)
  set(${out_var} ${outs} PARENT_SCOPE)
endfunction()
