# Test helpers of quibrel-video: the scripted container player and the ffmpeg fixture helpers.
add_library(quibrel_video_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/quibrel-video/scripted_backend.cpp)
target_include_directories(quibrel_video_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(quibrel_video_test_support PRIVATE ${QUIBREL_WARNINGS})
target_link_libraries(quibrel_video_test_support PUBLIC quibrel_video)
