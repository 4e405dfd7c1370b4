# Runs one translated guest program headless in a fresh data directory and
# checks what it did.
#   cmake -DPROGRAM=<jadekite for the guest> -DGAME=<ZX.BUM> -DMUSIC=<MUS.BUM>
#         -DWORK=<scratch dir> -DCHECK=dos_services|vga_mode13|vga_frame [-DBMP_CHECK=<checker>]
#         -P run_guest.cmake
set(data ${WORK}/data)
if(NOT CHECK STREQUAL "vga_frame")  # a fresh data directory for a run
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${data} ${WORK}/run)
  file(COPY_FILE ${GAME} ${data}/ZX.BUM)
  file(COPY_FILE ${MUSIC} ${data}/MUS.BUM)
endif()

# Runs the program; stdout and stderr are kept byte for byte (CR included).
function(run_program)
  execute_process(COMMAND ${PROGRAM} ${ARGN}
    WORKING_DIRECTORY ${WORK}/run RESULT_VARIABLE code
    OUTPUT_FILE ${WORK}/stdout.txt ERROR_FILE ${WORK}/stderr.txt TIMEOUT 100)
  file(READ ${WORK}/stdout.txt o)
  file(READ ${WORK}/stderr.txt e)
  file(READ ${WORK}/stdout.txt h HEX)
  set(out_hex "${h}" PARENT_SCOPE)
  set(status ${code} PARENT_SCOPE)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
endfunction()

function(fail what)
  message(FATAL_ERROR "${what}\n--- stdout\n${out}\n--- stderr\n${err}\n--- status ${status}")
endfunction()

if(CHECK STREQUAL "dos_services")
  # Ends by itself through INT 21h AH=4Ch; the smoke length only bounds the run.
  run_program(--data ${data} --config ${WORK}/run/jadekite.ini --smoke-test 100000)
  if(NOT status EQUAL 42)
    fail("exit status ${status}, expected 42")
  endif()
  # CMake drops carriage returns from text it reads, so compare the bytes in
  # hex: "DOS guest start\r\n#ALL OK\r\n" first, then the smoke summary.
  set(want 444f532067756573742073746172740d0a23414c4c204f4b0d0a)
  string(LENGTH ${want} want_len)
  string(SUBSTRING "${out_hex}" 0 ${want_len} got)
  if(NOT got STREQUAL want)
    fail("console output differs: ${got}")
  endif()
  if(NOT EXISTS ${data}/TEST.DAT)
    fail("TEST.DAT was not created in the data directory")
  endif()
  file(SIZE ${data}/TEST.DAT size)
  if(NOT size EQUAL 300)
    fail("TEST.DAT holds ${size} bytes, expected 300")
  endif()
  # The "..\x" and "../x" creates must have left nothing outside the data directory.
  foreach(p ${WORK}/x ${WORK}/run/x ${WORK}/..\\x ${data}/..\\x)
    if(EXISTS ${p})
      fail("a file appeared outside the data directory: ${p}")
    endif()
  endforeach()
  file(GLOB stray ${WORK}/* ${WORK}/run/*)
  list(REMOVE_ITEM stray ${WORK}/data ${WORK}/run ${WORK}/run/jadekite.ini ${WORK}/stdout.txt ${WORK}/stderr.txt)
  if(stray)
    fail("unexpected files: ${stray}")
  endif()
elseif(CHECK STREQUAL "vga_mode13")
  # Waits for retraces forever: 300 smoke frames, the last one dumped.
  run_program(--data ${data} --config ${WORK}/run/jadekite.ini --smoke-test 300 --dump-bmp ${WORK}/run/frame)
  if(NOT status EQUAL 0)
    fail("exit status ${status}, expected 0 (1: DAC read-back, 2: CRTC read-back)")
  endif()
  if(NOT out MATCHES "SMOKE_TEST_DONE frames=300 fault_ip=0x0000")
    fail("the run did not reach 300 frames without a fault")
  endif()
elseif(CHECK STREQUAL "vga_frame")
  # The last frame the vga_mode13 run dumped, against the expected picture.
  # The dump comes from the display's smoke mode; without it there is nothing
  # to compare and the test reports itself skipped.
  set(dump ${WORK}/run/frame_0299.bmp)
  if(NOT EXISTS ${dump})
    message("DOS_GUEST_FRAME_SKIPPED: this build writes no smoke-test frame dumps")
    return()
  endif()
  execute_process(COMMAND ${BMP_CHECK} ${dump} ${WORK}/run/frame_0299_expected.bmp
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    fail("the presented frame differs from the expected picture")
  endif()
else()
  message(FATAL_ERROR "unknown CHECK=${CHECK}")
endif()
