quibrel_add_bench(text_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_glyph_cache.cpp LIBS quibrel_text)
