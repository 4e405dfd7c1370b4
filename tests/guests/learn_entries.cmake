# Learned entries, end to end: from an empty hints file the guest runs
# interpreted where it must and writes what it learned into the hints file;
# a second run adds nothing twice; after the rebuild the report lists the
# learned offsets as entries and the run interprets nothing.
#   cmake -DEXE=... -DDATA=... -DHINTS=... -DBUILD_DIR=... -DREPORT=... -DTARGET=... -P learn_entries.cmake
function(rebuild)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "rebuild failed:\n${out}")
  endif()
endfunction()

# A plain play that starts fresh (only such a run learns into the build's
# hints file), with SDL's dummy drivers asked for by name: no window.
function(run_guest out_var err_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
                  ${EXE} --data ${DATA} --config learn_none.ini
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  message(STATUS "stdout:\n${out}")
  message(STATUS "stderr:\n${err}")
  # Status 0: the guest checked the letters it printed and the sum itself.
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "exit status ${status}, expected 0")
  endif()
  # Printing needs the DOS character services; the stand-in DOS names each
  # service it does not provide.
  if(NOT out MATCHES "\\?ABCM5050" AND NOT err MATCHES "[Uu]nhandled")
    message(FATAL_ERROR "standard output lacks the guest's text")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

# A hints file with only the user's own lines, and the build that goes with it.
set(user_lines "# Translator hints of the runtime_targets guest\n# a line of the user's own\n")
file(WRITE ${HINTS} "${user_lines}")
rebuild()

# 1. Targets no analysis finds: the three decoded pointers, the middle of
#    say_letter, the summing loop (and the return into the hidden code from
#    the translated routine it calls).
run_guest(out err)
string(REGEX MATCHALL "Interpreting untranslated game code at" starts "${err}")
list(LENGTH starts entries)
if(entries LESS 5)
  message(FATAL_ERROR "expected at least five interpreted entries, got ${entries}")
endif()
if(NOT err MATCHES "entry 0x0E37  # learned at run time" OR NOT err MATCHES "cmake --build ${BUILD_DIR}")
  message(FATAL_ERROR "standard error lacks the learned line or the rebuild command")
endif()
file(READ ${HINTS} hints)
string(FIND "${hints}" "${user_lines}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the user's lines were not kept:\n${hints}")
endif()
string(REGEX MATCHALL "entry 0x[0-9A-F]+  # learned at run time\n" learned "${hints}")
list(LENGTH learned n)
if(NOT n EQUAL entries)
  message(FATAL_ERROR "expected ${entries} learned lines, found ${n}:\n${hints}")
endif()
foreach(off 0E37 0E3B 0E3F)
  if(NOT hints MATCHES "entry 0x${off}  # learned at run time\n")
    message(FATAL_ERROR "the decoded pointer ${off} was not learned")
  endif()
endforeach()

# 2. Another run before the rebuild writes no line twice.
run_guest(out err)
file(READ ${HINTS} again)
if(NOT again STREQUAL hints)
  message(FATAL_ERROR "a second run changed the hints file:\n${again}")
endif()

# 3. The rebuild translates them: the report lists each as an entry and the
#    run interprets nothing.
rebuild()
file(READ ${REPORT} report)
foreach(line ${learned})
  string(REGEX REPLACE "entry 0x([0-9A-F]+).*" "\\1" off "${line}")
  string(STRIP "${off}" off)
  if(NOT report MATCHES " ${off}[ \n]")
    message(FATAL_ERROR "the report does not list ${off} as an entry")
  endif()
endforeach()
run_guest(out err)
if(err MATCHES "Interpreting untranslated")
  message(FATAL_ERROR "the rebuilt guest still interprets code")
endif()
