if(TARGET quibrel AND TARGET quibrel_archive_test_support)
  # The host's action-script reader, in C as the host builds it.
  add_library(demo_tick_host_script STATIC ${PROJECT_SOURCE_DIR}/tools/quibrel-host/script.c)
  set_target_properties(demo_tick_host_script PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(demo_tick_host_script PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror)
  target_compile_definitions(demo_tick_host_script PRIVATE _POSIX_C_SOURCE=200809L)
  target_include_directories(demo_tick_host_script PUBLIC ${PROJECT_SOURCE_DIR}/tools/quibrel-host)
  quibrel_add_bench(demo_tick_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_tick_bench.cpp
    LIBS demo_tick_host_script quibrel_archive_test_support ${CMAKE_DL_LIBS})
  target_compile_definitions(demo_tick_bench PRIVATE QUIBREL_PLUGIN_PATH="$<TARGET_FILE:quibrel>"
    QUIBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(demo_tick_bench quibrel)
endif()
