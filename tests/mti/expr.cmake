# Filter expressions of the .mti engine, over the memory reference dataset;
# and a consistency check of the sample issue's JSON sources.
gl_add_test(NAME mti_expr_test
  SOURCES expr_test.cpp ${PROJECT_SOURCE_DIR}/tests/dataset/memory_dataset.cpp
  LIBS gl_mti_expr)
