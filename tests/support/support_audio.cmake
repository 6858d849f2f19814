# Test helpers of quibrel-audio: sounds made in memory, small sound files and signal measures.
add_library(quibrel_audio_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/quibrel-audio/audio_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quibrel-audio/sounds.cpp)
target_include_directories(quibrel_audio_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_compile_options(quibrel_audio_test_support PRIVATE ${QUIBREL_WARNINGS})
target_compile_definitions(quibrel_audio_test_support PRIVATE QUIBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(quibrel_audio_test_support PUBLIC quibrel_core)
