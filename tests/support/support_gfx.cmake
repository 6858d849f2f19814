# Graphics test support: fixture writers, image compare and PNG dump. The GE/PGD writer is a
# library of its own because quibrel-tool's encode-image uses it too.
if(TARGET quibrel_gfx)
  if(NOT TARGET quibrel_gfx_writers)
    add_library(quibrel_gfx_writers STATIC ${CMAKE_CURRENT_LIST_DIR}/quibrel-gfx/gfx_writers.cpp)
    target_include_directories(quibrel_gfx_writers PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_compile_options(quibrel_gfx_writers PRIVATE ${QUIBREL_WARNINGS})
  endif()
  add_library(quibrel_gfx_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/quibrel-gfx/ani_assembler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quibrel-gfx/cursor_writers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quibrel-gfx/image_compare.cpp)
  target_include_directories(quibrel_gfx_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(quibrel_gfx_test_support PRIVATE ${QUIBREL_WARNINGS})
  target_link_libraries(quibrel_gfx_test_support PUBLIC quibrel_gfx_writers quibrel_gfx quibrel_test_support GTest::gtest)
endif()
