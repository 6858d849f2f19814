# quibrel-host run on an assembled test game, through the library's C exports: the PNG frames are
# checked at chosen pixels (frame_check with EXPECT), the --hash lines against the golden list, and
# the messages must end with the exit request. With -DUPDATE=1 the golden list is rewritten.
# -DEMULATOR -DHOST -DLIB -DCHECK -DGAME -DWORK -DEXPECT -DGOLDEN
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/png)
execute_process(COMMAND ${EMULATOR} ${HOST} --lib ${LIB} run --game ${GAME} --save ${WORK}/save
                        --options "{\"width\":320,\"height\":240,\"seed\":1}" --frames 600
                        --png-dir ${WORK}/png --hash --messages ${WORK}/messages.jsonl
                RESULT_VARIABLE rc OUTPUT_VARIABLE hashes)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quibrel-host run exited with ${rc}")
endif()
execute_process(COMMAND ${EMULATOR} ${CHECK} ${WORK}/png ${EXPECT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "frame_check failed (${rc}); the frames are in ${WORK}/png")
endif()
if(UPDATE)
  file(WRITE ${GOLDEN} "${hashes}")
else()
  file(READ ${GOLDEN} golden)
  if(NOT hashes STREQUAL golden)
    file(WRITE ${WORK}/hashes.txt "${hashes}")
    message(FATAL_ERROR "the frame hashes (${WORK}/hashes.txt) differ from ${GOLDEN}")
  endif()
endif()
file(STRINGS ${WORK}/messages.jsonl lines)
list(GET lines -1 last)
if(NOT last MATCHES "\"name\":\"request_exit\"")
  message(FATAL_ERROR "the last message is ${last}")
endif()
