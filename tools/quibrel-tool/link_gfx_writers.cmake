# encode-image writes GE and PGD pictures with the one writer of those formats (kept outside the
# product library, beside the test writers).
if(NOT TARGET quibrel_gfx_writers)
  add_library(quibrel_gfx_writers STATIC ${PROJECT_SOURCE_DIR}/tests/support/quibrel-gfx/gfx_writers.cpp)
  target_include_directories(quibrel_gfx_writers PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_options(quibrel_gfx_writers PRIVATE ${QUIBREL_WARNINGS})
endif()
target_link_libraries(quibrel-tool PRIVATE quibrel_gfx_writers)
