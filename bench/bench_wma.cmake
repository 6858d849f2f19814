# WMA decoder benchmarks: the v1/v2 decoder over an ffmpeg-made file, the WMA Pro decoder over a
# writer-made one, and the inverse MDCT; `wma_bench --ratio` times ffmpeg on the same two files.
if(TARGET kd_wma_test_support)
  quibrel_add_bench(wma_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/wma_bench.cpp LIBS kd_wma_test_support kd_wma)
endif()
