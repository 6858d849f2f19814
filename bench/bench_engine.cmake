# The engine's frame step; the games come from the test-game assembler.
if(TARGET quibrel_asm)
  quibrel_add_bench(bench_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_step_bench.cpp LIBS quibrel_engine quibrel_asm)
endif()
# The cursor scan of the game start and the cursor decoders; the fixtures come from the test writers.
if(TARGET quibrel_gfx_test_support)
  quibrel_add_bench(cursor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cursor_bench.cpp
    LIBS quibrel_engine quibrel_archive_test_support quibrel_gfx_test_support)
endif()
