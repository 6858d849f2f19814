target_link_libraries(quibrel-tool PRIVATE quibrel_video)
