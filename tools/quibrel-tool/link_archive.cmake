# info mounts the folder with the Vfs; make-pac writes archives with the one PAC writer (kept
# outside the product library, beside the test writers).
if(NOT TARGET quibrel_pac_writer)
  add_library(quibrel_pac_writer STATIC ${PROJECT_SOURCE_DIR}/tests/support/quibrel-archive/pac_writer.cpp)
  target_include_directories(quibrel_pac_writer PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_options(quibrel_pac_writer PRIVATE ${QUIBREL_WARNINGS})
  target_link_libraries(quibrel_pac_writer PUBLIC quibrel_archive)
endif()
target_link_libraries(quibrel-tool PRIVATE quibrel_archive quibrel_pac_writer)
