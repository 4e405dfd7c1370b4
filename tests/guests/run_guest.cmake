# Runs one translated guest program and checks its exit status and, when
# given, text it must print.
#   cmake -DEXE=... -DDATA=... -DSTATUS=n [-DOUT=text] [-DERR=text] [-DARGS=option] -P run_guest.cmake
execute_process(COMMAND ${EXE} --data ${DATA} --smoke-test 100000 ${ARGS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
message(STATUS "stdout:\n${out}")
message(STATUS "stderr:\n${err}")
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}")
endif()
if(DEFINED ERR AND NOT err MATCHES "${ERR}")
  message(FATAL_ERROR "standard error lacks: ${ERR}")
endif()
if(DEFINED OUT AND NOT out MATCHES "${OUT}")
  message(FATAL_ERROR "standard output lacks: ${OUT}")
endif()
# A guest that expects text must get every service it asks for.
if(DEFINED OUT AND err MATCHES "[Uu]nhandled")
  message(FATAL_ERROR "standard error names a service the guest needed")
endif()
