# Engine test helpers: the reference random generator and programs calling the service handlers.
add_library(quibrel_engine_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/quibrel-engine/service_calls.cpp)
target_include_directories(quibrel_engine_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(quibrel_engine_test_support PRIVATE ${QUIBREL_WARNINGS})
target_compile_definitions(quibrel_engine_test_support PRIVATE QUIBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(quibrel_engine_test_support PUBLIC quibrel_engine quibrel_test_support)
