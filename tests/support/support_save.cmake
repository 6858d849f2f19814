# Test writers of quibrel-save: save folders with system.dat, access.dat, config.dat and slot
# files, hand-made malformed files, and child processes for the crash and full-disk tests.
add_library(quibrel_save_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/quibrel-save/save_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quibrel-save/child_process.cpp)
target_include_directories(quibrel_save_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(quibrel_save_test_support PRIVATE ${QUIBREL_WARNINGS})
target_link_libraries(quibrel_save_test_support PUBLIC quibrel_save quibrel_archive_test_support)
