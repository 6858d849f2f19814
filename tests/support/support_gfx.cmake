# Graphics test support: fixture writers, image compare and PNG dump.
if(TARGET quibrel_gfx)
  add_library(quibrel_gfx_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/quibrel-gfx/ani_assembler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quibrel-gfx/cursor_writers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quibrel-gfx/gfx_writers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quibrel-gfx/image_compare.cpp)
  target_include_directories(quibrel_gfx_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(quibrel_gfx_test_support PRIVATE ${QUIBREL_WARNINGS})
  target_link_libraries(quibrel_gfx_test_support PUBLIC quibrel_gfx quibrel_test_support GTest::gtest)
endif()
