# Folder display names of long paths.
add_executable(bench_displayname common/bench_displayname.cpp)
target_link_libraries(bench_displayname PRIVATE zrecentfile_static Qt5::Core)
target_include_directories(bench_displayname PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
