# Adding recent local files through the export, 1,000 and 10,000 of them.
add_executable(bench_store store/bench_store.cpp)
target_link_libraries(bench_store PRIVATE zrecentfile_static Qt5::Core)
target_include_directories(bench_store PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
