# Linux platform services without Qt: registry hive, processes, X11 windows.
find_package(X11 REQUIRED)
add_library(gl_platform_sys STATIC
  ${CMAKE_CURRENT_LIST_DIR}/file_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hive_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reg_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unicode_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wine_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdg_dirs.cpp
)
target_include_directories(gl_platform_sys PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(gl_platform_sys PUBLIC gl_dataset PRIVATE X11::X11)
