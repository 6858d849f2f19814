# The mixing pull and sound decoding. The sound helpers of the tests are compiled in directly so
# that the benchmarks build without the tests.
quibrel_add_bench(audio_mixer_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_mixer_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/quibrel-audio/sounds.cpp
  LIBS quibrel_audio)
target_include_directories(audio_mixer_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

pkg_check_modules(QUIBREL_BENCH_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(QUIBREL_BENCH_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(QUIBREL_BENCH_VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
quibrel_add_bench(audio_decode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_decode_bench.cpp
  LIBS quibrel_audio PkgConfig::QUIBREL_BENCH_SNDFILE PkgConfig::QUIBREL_BENCH_MPG123
  PkgConfig::QUIBREL_BENCH_VORBISFILE)
