# Filter expressions of the .mti engine: lexer, parser and evaluator over the
# cursor contract.
add_library(gl_mti_expr STATIC
  expr_lexer.cpp
  expr_parser.cpp
  expr_filter.cpp
)
target_include_directories(gl_mti_expr PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(gl_mti_expr PUBLIC gl_dataset)
