# Test helpers of the text library: writers of DEFAULT_FONT.DAT, TGA and small TrueType files.
add_library(quibrel_text_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/quibrel-text/dat_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quibrel-text/mini_ttf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quibrel-text/tga_writer.cpp)
target_include_directories(quibrel_text_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_compile_options(quibrel_text_test_support PRIVATE ${QUIBREL_WARNINGS})
target_link_libraries(quibrel_text_test_support PUBLIC quibrel_core)
