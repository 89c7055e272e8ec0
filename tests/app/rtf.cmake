gl_add_test(NAME rtf_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtf_test.cpp LIBS gl_rtf Qt6::Gui)
target_compile_definitions(rtf_test PRIVATE GL_RTF_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus/rtf")
