# The game-folder fixture comes from the archive test writers (built with the tests).
if(TARGET quibrel_archive_test_support)
  quibrel_add_bench(vfs_lookup SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs_lookup.cpp
    LIBS quibrel_archive quibrel_archive_test_support)
endif()
