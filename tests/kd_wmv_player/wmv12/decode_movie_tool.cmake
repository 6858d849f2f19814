# decode-movie on an ffmpeg-made WMV2 movie with WMA sound: the pictures equal ffmpeg's plain-C
# decode byte for byte, and the sound lands in a WAV file. Skips when ffmpeg is absent.
find_program(FFMPEG ffmpeg)
if(NOT FFMPEG)
  message("ffmpeg not found: skipped")
  return()
endif()
file(MAKE_DIRECTORY ${WORK})
set(movie ${WORK}/movie.wmv)
execute_process(COMMAND ${FFMPEG} -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.6
                        -f lavfi -i testsrc=size=96x64:rate=10 -t 0.6 -c:a wmav2 -c:v wmv2 -g 4 ${movie}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not make the fixture")
endif()
execute_process(COMMAND ${FFMPEG} -loglevel error -y -cpuflags 0 -threads 1 -i ${movie} -map 0:v:0
                        -fps_mode passthrough -f rawvideo -pix_fmt yuv420p ${WORK}/reference.yuv
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not decode the fixture")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} decode-movie ${movie} --yuv ${WORK}/ours.yuv --wav ${WORK}/ours.wav
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "decode-movie failed (${rc}): ${out}")
endif()
if(NOT out MATCHES "96x64 6 frames")
  message(FATAL_ERROR "unexpected summary: ${out}")
endif()
file(SHA256 ${WORK}/reference.yuv want)
file(SHA256 ${WORK}/ours.yuv got)
if(NOT want STREQUAL got)
  message(FATAL_ERROR "pictures differ from the reference decode")
endif()
file(SIZE ${WORK}/ours.wav wav_size)
if(wav_size LESS 44)
  message(FATAL_ERROR "no WAV written")
endif()
