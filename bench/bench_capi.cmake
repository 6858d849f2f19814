if(TARGET quibrel_archive_test_support AND TARGET quibrel_capi)
  quibrel_add_bench(capi_tick_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/capi_tick_bench.cpp
    LIBS quibrel_capi quibrel_archive_test_support)
endif()
if(TARGET quibrel_capi)
  quibrel_add_bench(text_layout_export_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_layout_export_bench.cpp
    LIBS quibrel_capi)
endif()
