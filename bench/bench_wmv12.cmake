# WMV2 decoding of ffmpeg-made 640x480 files (made at run time when ffmpeg is installed).
if(TARGET kd_wmv12)
  quibrel_add_bench(wmv12_decode_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/wmv12_decode_bench.cpp LIBS kd_wmv12)
endif()
