# decode-cursor and scan-cursors run the engine's cursor loader.
target_link_libraries(quibrel-tool PRIVATE quibrel_engine)
