# Assembles service_game.qasm and runs it with quibrel-tool run-engine and the service rows; the
# debug lines, the summary line and the script file must be as worked out by hand (the random
# value is the first SplitMix64 draw of seed 1, 2433363436, modulo 1000). Variables: EMULATOR
# (empty natively), ASM, TOOL, SRC (this folder), WORK.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${EMULATOR} ${ASM} build ${SRC}/fixtures/service_game.qasm ${WORK}/game RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quibrel-asm build failed: ${rc}\n${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} run-engine ${WORK}/game --save ${WORK}/save --seed 1 --frames 5
                        --catalogue-extra ${SRC}/fixtures/service_rows.csv
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "run-engine: rc=${rc}\n${out}\n${err}")
endif()
string(REGEX MATCHALL "0\tQuibREL debug: [^\n]*" debug "${out}")
set(want "0\tQuibREL debug: hello world;0\tQuibREL debug: 1000,1024000;0\tQuibREL debug: 436")
if(NOT "${debug}" STREQUAL "${want}")
  message(FATAL_ERROR "debug lines: '${debug}', want '${want}'\n${out}")
endif()
if(NOT out MATCHES "\nframes=1 started=false unimplemented=07:30\n$")
  message(FATAL_ERROR "summary line missing or wrong:\n${out}")
endif()
file(READ ${WORK}/save/result.txt content)
if(NOT content STREQUAL "1000,1024000")
  message(FATAL_ERROR "result.txt holds '${content}'")
endif()
# Without the rows nothing of this issue is bound: the calls are recorded and nothing is written.
execute_process(COMMAND ${EMULATOR} ${TOOL} run-engine ${WORK}/game --save ${WORK}/plain --frames 5
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "unimplemented=07:30,0f:01,0f:30,12:40,12:42,12:45,12:4a,14:01,14:02,14:08\n$"
   OR EXISTS ${WORK}/plain/result.txt)
  message(FATAL_ERROR "run without rows: rc=${rc}\n${out}")
endif()
# Bad rows: exit 1 with the reason.
file(WRITE ${WORK}/bad.csv "group,number,name,first_era,era0,era1,era2,era3,returns_value,remark\n0x12,0x40,nothing,Era0,1,1,1,1,0,\n")
execute_process(COMMAND ${EMULATOR} ${TOOL} run-engine ${WORK}/game --save ${WORK}/save --catalogue-extra ${WORK}/bad.csv
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "line 2: no engine handler is named 'nothing'")
  message(FATAL_ERROR "bad rows: rc=${rc}\n${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} run-engine ${WORK}/game RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "usage: rc=${rc}")
endif()
file(REMOVE_RECURSE ${WORK})
