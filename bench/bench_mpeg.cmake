quibrel_add_bench(mpeg_decode_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpeg_decode_bench.cpp LIBS kd_mpeg2_decoder)
