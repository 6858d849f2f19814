if(TARGET quibrel_gfx_test_support)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  quibrel_add_bench(gfx_decode_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfx_decode_bench.cpp
    LIBS quibrel_gfx quibrel_gfx_test_support PNG::PNG JPEG::JPEG)
endif()
if(TARGET quibrel_gfx_test_support)
  quibrel_add_bench(gfx_scene_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfx_scene_bench.cpp
    LIBS quibrel_gfx quibrel_gfx_test_support)
endif()
