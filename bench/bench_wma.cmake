# WMA decoder benchmarks (the v1/v2 decoder over an ffmpeg-made file, and the inverse MDCT).
if(TARGET kd_wma_test_support)
  quibrel_add_bench(wma_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/wma_bench.cpp LIBS kd_wma_test_support kd_wma)
endif()
