# quibrel-host run on an assembled game: PNG frames of the configured size, a WAV of the pulled
# frames and the message lines.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/game)
file(WRITE ${WORK}/loop.qasm ".era 2\nmain:\n    jmp main\n")
execute_process(COMMAND ${EMULATOR} ${ASM} build ${WORK}/loop.qasm ${WORK}/game RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quibrel-asm failed")
endif()
execute_process(COMMAND ${EMULATOR} ${HOST} --lib ${LIB} run --game ${WORK}/game --save ${WORK}/save
                        --options "{\"width\":64,\"height\":48}" --rate 48000 --frames 3
                        --png-dir ${WORK}/png --wav ${WORK}/out.wav --messages ${WORK}/messages.jsonl
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quibrel-host run exited with ${rc}")
endif()
foreach(n 000000 000001 000002)
  set(png ${WORK}/png/frame_${n}.png)
  if(NOT EXISTS ${png})
    message(FATAL_ERROR "missing ${png}")
  endif()
  file(READ ${png} head LIMIT 24 HEX)
  # signature, IHDR length and type, width 64, height 48
  if(NOT head STREQUAL "89504e470d0a1a0a0000000d494844520000004000000030")
    message(FATAL_ERROR "unexpected PNG header ${head}")
  endif()
endforeach()
file(SIZE ${WORK}/out.wav wav_size)
# 3 ticks x 800 frames x 4 bytes + the 44-byte header
if(NOT wav_size EQUAL 9644)
  message(FATAL_ERROR "WAV is ${wav_size} bytes")
endif()
file(READ ${WORK}/out.wav wav_head LIMIT 44 HEX)
# RIFF (36 + 9600), fmt: PCM, 2 channels, 48000 Hz, 192000 B/s, align 4, 16 bits; data 9600
if(NOT wav_head STREQUAL "52494646a425000057415645666d7420100000000100020080bb000000ee0200040010006461746180250000")
  message(FATAL_ERROR "unexpected WAV header ${wav_head}")
endif()
file(STRINGS ${WORK}/messages.jsonl lines)
list(GET lines 0 first)
if(NOT first STREQUAL "{\"tick\":0,\"name\":\"cursor_appearance\",\"body\":{\"visible\":false}}")
  message(FATAL_ERROR "unexpected first message ${first}")
endif()
