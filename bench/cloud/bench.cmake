# Roaming page merge against the store size.
add_executable(bench_roaming cloud/bench_roaming.cpp)
target_link_libraries(bench_roaming PRIVATE zrecentfile_static zhoststandin Qt5::Core)
# A cloud favourites answer of 40 folded into a store of 40, against a plain
# map fold of the same answer.
add_executable(bench_cloudfavorites cloud/bench_cloudfavorites.cpp)
target_link_libraries(bench_cloudfavorites PRIVATE zrecentfile_static zhoststandin Qt5::Core)
target_include_directories(bench_cloudfavorites PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
