# Assembles service_game.qasm, which calls the engine's own handlers by their catalogue names, and
# runs it with quibrel-tool run-engine; the debug lines, the summary line, the script file and the
# favourites file must be as worked out by hand (the random value is the first SplitMix64 draw of
# seed 1, 2433363436, modulo 1000). Variables: EMULATOR (empty natively), ASM, TOOL, SRC (this
# folder), WORK.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${EMULATOR} ${ASM} build ${SRC}/fixtures/service_game.qasm ${WORK}/game RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quibrel-asm build failed: ${rc}\n${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} run-engine ${WORK}/game --save ${WORK}/save --seed 1 --frames 5
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "run-engine: rc=${rc}\n${out}\n${err}")
endif()
string(REGEX MATCHALL "0\tQuibREL debug: [^\n]*" debug "${out}")
set(want "0\tQuibREL debug: hello world;0\tQuibREL debug: 1000,1024000;0\tQuibREL debug: 436;0\tQuibREL debug: 10")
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
file(READ ${WORK}/save/favorites.json content)
if(NOT content STREQUAL "[{\"slot_id\":7,\"voice\":\"\",\"text\":\"\",\"speaker\":\"\",\"flags\":0}]")
  message(FATAL_ERROR "favorites.json holds '${content}'")
endif()
# Extra rows bind a handler to another number for one run: get_clock at 07:30 serves that call.
file(WRITE ${WORK}/rows.csv "group,number,name,first_era,era0,era1,era2,era3,returns_value,remark\n0x07,0x30,get_clock,Era0,0,0,0,0,0,\n")
execute_process(COMMAND ${EMULATOR} ${TOOL} run-engine ${WORK}/game --save ${WORK}/save2 --seed 1 --frames 5
                        --catalogue-extra ${WORK}/rows.csv
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\nframes=1 started=false unimplemented=-\n$")
  message(FATAL_ERROR "run with rows: rc=${rc}\n${out}")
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
