# Test helpers of kd_wmv_player: the ASF writer and the bit writer.
add_library(kd_wmv_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/kd_wmv_player/asf_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kd_wmv_player/vc1_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kd_wmv_player/vc1_stream_writer.cpp)
target_include_directories(kd_wmv_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(kd_wmv_test_support PRIVATE ${QUIBREL_WARNINGS})
target_link_libraries(kd_wmv_test_support PUBLIC kd_wmv_player)
