# An add in one host reaching a second host's signal through the service,
# against GLib's bookmark file reaching a second process through its file
# monitor. Built only where GLib's GIO development files are found.
pkg_check_modules(ZRF_BENCH_GIO QUIET IMPORTED_TARGET gio-2.0)
if(ZRF_BENCH_GIO_FOUND)
  add_executable(bench_e2e e2e/bench_e2e.cpp)
  target_link_libraries(bench_e2e PRIVATE zrecentfile_static PkgConfig::ZRF_BENCH_GIO Qt5::Core)
  target_include_directories(bench_e2e PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(bench_e2e PRIVATE ZRF_RECENTFILE_HOST="$<TARGET_FILE:recentfile-host>")
  add_dependencies(bench_e2e recentfile-host)
else()
  message(STATUS "gio-2.0 not found: bench_e2e is not built")
endif()
