find_package(PNG REQUIRED)
target_link_libraries(quibrel-tool PRIVATE kd_wmv_player PNG::PNG)
