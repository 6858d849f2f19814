# run-engine runs a game in the engine itself (in-process, not through the C exports).
target_link_libraries(quibrel-tool PRIVATE quibrel_engine)
