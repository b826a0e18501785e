# The service's cost for a burst of adds from one host, against a raw local
# socket carrying the same number of messages.
add_executable(bench_service service/bench_service.cpp)
target_link_libraries(bench_service PRIVATE zrecentfile_static Qt5::Core Qt5::Network)
target_include_directories(bench_service PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# The service's memory and store with ever-new paths, the service a
# recentfile-host process of its own.
add_executable(bench_servicememory service/bench_servicememory.cpp)
target_link_libraries(bench_servicememory PRIVATE zrecentfile_static Qt5::Core Qt5::Network)
target_include_directories(bench_servicememory PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_servicememory PRIVATE ZRF_RECENTFILE_HOST="$<TARGET_FILE:recentfile-host>")
add_dependencies(bench_servicememory recentfile-host)
