# The service's cost for a burst of adds from one host, against a raw local
# socket carrying the same number of messages.
add_executable(bench_service service/bench_service.cpp)
target_link_libraries(bench_service PRIVATE zrecentfile_static Qt5::Core Qt5::Network)
