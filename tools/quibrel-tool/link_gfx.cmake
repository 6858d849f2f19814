# decode-image decodes through quibrel-gfx.
target_link_libraries(quibrel-tool PRIVATE quibrel_gfx)
