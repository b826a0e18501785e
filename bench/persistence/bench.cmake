# Registry lists of recent files against GLib's bookmark file, on the same
# paths. Built only where GLib's development files are found.
pkg_check_modules(ZRF_BENCH_GLIB QUIET IMPORTED_TARGET glib-2.0)
if(ZRF_BENCH_GLIB_FOUND)
  add_executable(bench_persistence persistence/bench_persistence.cpp)
  target_link_libraries(bench_persistence PRIVATE zrecentfile_static PkgConfig::ZRF_BENCH_GLIB Qt5::Core)
else()
  message(STATUS "glib-2.0 not found: bench_persistence is not built")
endif()
