target_link_libraries(quibrel-tool PRIVATE kd_wmv12)
