find_package(X11 REQUIRED)
gl_add_test(NAME platform_sys_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/processes_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/window_lookup_test.cpp
  LIBS gl_platform_sys X11::X11)
set_tests_properties(platform_sys_test PROPERTIES RESOURCE_LOCK gl_process_names)
