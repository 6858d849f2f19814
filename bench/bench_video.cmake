quibrel_add_bench(video_player_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_player_bench.cpp LIBS quibrel_video)
