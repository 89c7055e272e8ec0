# The update over the system adapters, with real files, processes and X11
# windows (on a private Xvfb); runs gltool, so it depends on it. It ends
# processes named "Gld0401.exe", as the platform test's processes do: the two
# never run at the same time.
find_package(X11 REQUIRED)
gl_add_test(NAME update_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_system_test.cpp
  LIBS gl_update_system gl_update_demo X11::X11)
add_dependencies(update_system_test gltool)
set_tests_properties(update_system_test PROPERTIES RESOURCE_LOCK gl_process_names)
