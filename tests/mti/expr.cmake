# Filter expressions of the .mti engine, over the memory reference dataset;
# and a consistency check of the sample issue's JSON sources.
gl_add_test(NAME mti_expr_test
  SOURCES expr_test.cpp ${PROJECT_SOURCE_DIR}/tests/dataset/memory_dataset.cpp
  LIBS gl_mti_expr)
gl_add_test(NAME mti_sample_issue_data_test
  SOURCES sample_issue_data_test.cpp
  LIBS gl_dataset nlohmann_json::nlohmann_json)
