# Test helpers of quibrel-video: the scripted container player, the ffmpeg fixture helpers and the
# writer-made ASF movies.
add_library(quibrel_video_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/quibrel-video/scripted_backend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quibrel-video/asf_movie.cpp)
target_include_directories(quibrel_video_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(quibrel_video_test_support PRIVATE ${QUIBREL_WARNINGS})
target_link_libraries(quibrel_video_test_support PUBLIC quibrel_video kd_wma_test_support kd_wmv_test_support)
