# Roaming page merge against the store size.
add_executable(bench_roaming cloud/bench_roaming.cpp)
target_link_libraries(bench_roaming PRIVATE zrecentfile_static zhoststandin Qt5::Core)
