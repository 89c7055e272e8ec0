# Helpers shared by the module CMakeLists files.

# gl_add_test(NAME <name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per module, registered as one CTest test.
function(gl_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} gl_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "GL_TESTDATA=${GL_TESTDATA_DIR};GL_SOURCE_DIR=${PROJECT_SOURCE_DIR};GL_BINARY_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=offscreen")
endfunction()

# gl_add_fuzz(NAME <name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# With GL_FUZZ the target is a libFuzzer binary; otherwise it is linked with a
# small driver that replays every file of the seed corpus, and the replay runs
# as a test.
function(gl_add_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(GL_FUZZ)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${F_NAME}_replay COMMAND ${F_NAME} ${F_CORPUS})
  endif()
endfunction()
