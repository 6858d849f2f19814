# Test writers of quibrel-archive: PAC archives, PE files and temporary game folders. The PAC
# writer is a library of its own because quibrel-tool's make-pac uses it too.
if(NOT TARGET quibrel_pac_writer)
  add_library(quibrel_pac_writer STATIC ${CMAKE_CURRENT_LIST_DIR}/quibrel-archive/pac_writer.cpp)
  target_include_directories(quibrel_pac_writer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_options(quibrel_pac_writer PRIVATE ${QUIBREL_WARNINGS})
  target_link_libraries(quibrel_pac_writer PUBLIC quibrel_archive)
endif()
add_library(quibrel_archive_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/quibrel-archive/game_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quibrel-archive/pe_writer.cpp)
target_include_directories(quibrel_archive_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(quibrel_archive_test_support PRIVATE ${QUIBREL_WARNINGS})
target_link_libraries(quibrel_archive_test_support PUBLIC quibrel_pac_writer quibrel_archive quibrel_test_support)
