# quibrel-host run on a test game folder, through the library's C exports: the PNG frames are
# checked at chosen pixels (frame_check with EXPECT), the --hash lines against the GOLDEN list when
# one is given, and the messages must end with the exit request. A test game runs at 320 x 240 with
# seed 1 and a frame every tick (the bundled demo has demo_check.cmake). With -DUPDATE=1 the golden
# list is rewritten.
# -DEMULATOR -DHOST -DLIB -DCHECK -DGAME -DWORK -DEXPECT [-DGOLDEN] [-DUPDATE]
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/png)
execute_process(COMMAND ${EMULATOR} ${HOST} --lib ${LIB} run --game ${GAME} --save ${WORK}/save
                        --options "{\"width\":320,\"height\":240,\"seed\":1}" --frames 600
                        --png-dir ${WORK}/png --hash --messages ${WORK}/messages.jsonl
                RESULT_VARIABLE rc OUTPUT_VARIABLE hashes ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quibrel-host run exited with ${rc}: ${errors}")
endif()
execute_process(COMMAND ${EMULATOR} ${CHECK} ${WORK}/png ${EXPECT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "frame_check failed (${rc}); the frames are in ${WORK}/png")
endif()
if(GOLDEN AND UPDATE)
  file(WRITE ${GOLDEN} "${hashes}")
elseif(GOLDEN)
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
