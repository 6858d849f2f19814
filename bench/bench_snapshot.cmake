# Snapshot blobs: encode and decode of a whole engine snapshot, and the save-point capture.
if(TARGET quibrel_script_test_support)
  quibrel_add_bench(bench_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapshot_bench.cpp
                    LIBS quibrel_engine quibrel_script_test_support)
endif()
