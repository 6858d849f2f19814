find_package(PNG REQUIRED)
target_link_libraries(quibrel-tool PRIVATE kd_mpeg2_decoder PNG::PNG)
