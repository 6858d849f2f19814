quibrel_add_bench(text_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_glyph_cache.cpp ${CMAKE_CURRENT_LIST_DIR}/text_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_message.cpp
  LIBS quibrel_text)
