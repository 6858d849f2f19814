# The engine's frame step; the games come from the test-game assembler.
if(TARGET quibrel_asm)
  quibrel_add_bench(bench_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_step_bench.cpp LIBS quibrel_engine quibrel_asm)
endif()
