# The VM's frame budget; the test program comes from the test-game assembler.
if(TARGET quibrel_script_test_support)
  quibrel_add_bench(bench_vm SOURCES ${CMAKE_CURRENT_LIST_DIR}/vm_run.cpp LIBS quibrel_vm quibrel_script_test_support)
endif()
