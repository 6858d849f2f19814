# quibrel-host run on a game folder, through the library's C exports: the PNG frames are checked
# at chosen pixels (frame_check with EXPECT), the --hash lines against the GOLDEN list when one is
# given, and the messages must end with the exit request. A test game runs at 320 x 240 with seed
# 1 and a frame every tick; with -DDEMO=1 the game runs as run-demo plays it (its own size, the
# mouse mode, the DejaVu face as the fallback of the texts, a frame whenever the picture changes). With -DUPDATE=1 the golden list is rewritten.
# With -DWAITS_AT="TEXT" the game must not end: no exit request, and with QUIBREL_TRACE set its
# standard error must hold the line TEXT (the message it waits at).
# -DEMULATOR -DHOST -DLIB -DCHECK -DGAME -DWORK -DEXPECT [-DGOLDEN] [-DDEMO] [-DUPDATE] [-DWAITS_AT]
if(WAITS_AT)
  set(ENV{QUIBREL_TRACE} 1)
endif()
if(DEMO)
  set(options "{\"mouse_mode\":true,\"system_fallback_fonts\":[\"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\"]}")
  set(frames --png-on-change)
else()
  set(options "{\"width\":320,\"height\":240,\"seed\":1}")
  set(frames --hash)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/png)
execute_process(COMMAND ${EMULATOR} ${HOST} --lib ${LIB} run --game ${GAME} --save ${WORK}/save
                        --options ${options} --frames 600 --png-dir ${WORK}/png ${frames}
                        --messages ${WORK}/messages.jsonl
                RESULT_VARIABLE rc OUTPUT_VARIABLE hashes ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quibrel-host run exited with ${rc}")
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
if(WAITS_AT)
  foreach(line IN LISTS lines)
    if(line MATCHES "\"name\":\"request_exit\"")
      message(FATAL_ERROR "the game ended: ${line}")
    endif()
  endforeach()
  string(FIND "${errors}" "${WAITS_AT}\n" at)
  if(at EQUAL -1)
    file(WRITE ${WORK}/stderr.txt "${errors}")
    message(FATAL_ERROR "standard error (${WORK}/stderr.txt) lacks the line ${WAITS_AT}")
  endif()
  return()
endif()
list(GET lines -1 last)
if(NOT last MATCHES "\"name\":\"request_exit\"")
  message(FATAL_ERROR "the last message is ${last}")
endif()
