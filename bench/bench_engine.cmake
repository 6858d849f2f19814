# The engine's frame step; the games come from the test-game assembler.
if(TARGET quibrel_asm)
  quibrel_add_bench(bench_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_step_bench.cpp LIBS quibrel_engine quibrel_asm)
endif()
# The cursor scan of the game start and the cursor decoders; the fixtures come from the test writers.
if(TARGET quibrel_gfx_test_support)
  quibrel_add_bench(cursor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cursor_bench.cpp
    LIBS quibrel_engine quibrel_archive_test_support quibrel_gfx_test_support)
endif()
# The engine's sound calls (voice lines, sound effects, the audio report).
if(TARGET quibrel_asm)
  quibrel_add_bench(audio_state_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_state_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/memory_file_source.cpp
    LIBS quibrel_engine quibrel_asm)
  target_include_directories(audio_state_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
# The graphics state: redraw, copy into the host's frame, particles, effects, the image cache.
if(TARGET quibrel_test_support)
  quibrel_add_bench(gfx_state_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfx_state_bench.cpp
                    LIBS quibrel_engine quibrel_test_support)
endif()
# The sprite calls through the VM and gfx_syscall.
if(TARGET quibrel_asm)
  quibrel_add_bench(gfx_syscall_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfx_syscall_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/memory_file_source.cpp
    LIBS quibrel_engine quibrel_asm)
  target_include_directories(gfx_syscall_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
# The action slots at full load and the graphics snapshot of a save point.
quibrel_add_bench(actions_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/actions_bench.cpp LIBS quibrel_engine)
# The engine-state document, built and written as the host's diagnostics call does.
if(TARGET quibrel_asm)
  quibrel_add_bench(state_document_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_document_bench.cpp
                    LIBS quibrel_engine quibrel_asm)
endif()
# The text window's message call and the choice wait, through the VM.
if(TARGET quibrel_script_test_support)
  quibrel_add_bench(text_ui_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_ui_bench.cpp
                    LIBS quibrel_engine quibrel_script_test_support)
endif()
# The text window's frame: its drawing over the scene and an update in which nothing changes.
quibrel_add_bench(text_ui_frame_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_ui_frame_bench.cpp LIBS quibrel_engine)
# The text window's save point (capture with the backlog's JSON, restore) and its text-layout blocks.
quibrel_add_bench(text_ui_save_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_ui_save_bench.cpp LIBS quibrel_engine)
