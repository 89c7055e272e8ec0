# The update over the system adapters, with real files, processes and X11
# windows (on a private Xvfb); runs gltool, so it depends on it. It ends
# processes named "Gld0401.exe", as the platform test's processes do: the two
# never run at the same time.
find_package(X11 REQUIRED)
gl_add_test(NAME update_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_system_test.cpp ${CMAKE_CURRENT_LIST_DIR}/demo_state.cpp
  LIBS gl_update_system gl_update_demo X11::X11)
add_dependencies(update_system_test gltool)
set_tests_properties(update_system_test PROPERTIES RESOURCE_LOCK gl_process_names)
# gltool update in a child process killed at random moments, and gltool edb
# put and update on a disk that fills up (the fault layer case runs the
# commands in the test). It ends processes by name as the system test does,
# so the two never run together.
gl_add_test(NAME update_crash_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_kill_test.cpp ${CMAKE_CURRENT_LIST_DIR}/disk_full_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/demo_state.cpp
  LIBS gl_tool_commands gl_update_system gl_mti gl_edb_tables gl_dataset nlohmann_json::nlohmann_json)
target_include_directories(update_crash_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
add_dependencies(update_crash_test gltool)
get_test_property(update_crash_test ENVIRONMENT crash_env)
set_tests_properties(update_crash_test PROPERTIES RESOURCE_LOCK gl_process_names
  ENVIRONMENT "${crash_env};GTEST_FILTER=UpdateKillTest.*")
add_test(NAME update_disk_full_test COMMAND update_crash_test)
set_tests_properties(update_disk_full_test PROPERTIES RESOURCE_LOCK gl_process_names
  ENVIRONMENT "${crash_env};GTEST_FILTER=Disks/DiskFull.*")
