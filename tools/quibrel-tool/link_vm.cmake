# run-script runs a game's script on the VM with a stub handler.
target_link_libraries(quibrel-tool PRIVATE quibrel_vm quibrel_archive)
