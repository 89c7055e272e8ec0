# The update bound to this system (registry hive, /proc, X11, .mti engine),
# and the demo generations made from the sample issue.
add_library(gl_update_system STATIC
  ${CMAKE_CURRENT_LIST_DIR}/system_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_test_failure.cpp)
target_link_libraries(gl_update_system PUBLIC gl_update gl_platform_sys gl_mti gl_edb_tables)

add_library(gl_update_demo STATIC ${CMAKE_CURRENT_LIST_DIR}/demo_generations.cpp)
target_link_libraries(gl_update_demo PUBLIC gl_mti PRIVATE gl_edb_tables gl_platform_sys nlohmann_json::nlohmann_json)
