# VC-1 decoding and the RGBA conversion. The stream writers of the tests are compiled in directly
# so that the benchmarks build without the tests.
quibrel_add_bench(wmv_decode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wmv_decode_bench.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/kd_wmv_player/asf_writer.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/kd_wmv_player/vc1_writer.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/kd_wmv_player/vc1_stream_writer.cpp
  LIBS kd_wmv_player)
target_include_directories(wmv_decode_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
