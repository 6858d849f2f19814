# Test helpers of the WMA decoders: ASF sound-track reading, ffmpeg fixtures, tolerance checks
# and the stream writers.
file(GLOB KD_WMA_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kd_wma/*.cpp)
add_library(kd_wma_test_support STATIC ${KD_WMA_TEST_SUPPORT_SOURCES})
target_include_directories(kd_wma_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_compile_options(kd_wma_test_support PRIVATE ${QUIBREL_WARNINGS})
target_link_libraries(kd_wma_test_support PUBLIC kd_wma kd_wmv_test_support kd_wmv_player quibrel_core)
target_compile_definitions(kd_wma_test_support PRIVATE KD_WMA_SCRATCH_DEFAULT="${PROJECT_BINARY_DIR}/test-fixtures/wma")
