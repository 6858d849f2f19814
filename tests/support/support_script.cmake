# Test games assembled from .qasm sources (used by the script, VM and engine tests).
add_library(quibrel_script_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/quibrel-script/test_game.cpp)
target_include_directories(quibrel_script_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(quibrel_script_test_support PRIVATE ${QUIBREL_WARNINGS})
target_link_libraries(quibrel_script_test_support PUBLIC quibrel_asm quibrel_test_support)
