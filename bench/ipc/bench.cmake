# The record service between processes: a round trip against a raw local
# socket, and one notification to 16 hosts.
add_executable(bench_ipc ipc/bench_ipc.cpp)
target_link_libraries(bench_ipc PRIVATE zrecentfile_static Qt5::Core Qt5::Network)
target_include_directories(bench_ipc PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# The fuzz target of the IPC message processors: only in a clang build
# configured by ipc/fuzz/run_fuzz.sh (-DZRF_BUILD_FUZZ=ON).
if(ZRF_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(ipc_fuzz ipc/fuzz/ipc_fuzz.cpp)
  target_link_libraries(ipc_fuzz PRIVATE zrecentfile_static Qt5::Core Qt5::Network)
  target_compile_options(ipc_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(ipc_fuzz PRIVATE -fsanitize=fuzzer)
  add_executable(ipc_fuzz_seeds ipc/fuzz/ipc_fuzz_seeds.cpp)
  target_link_libraries(ipc_fuzz_seeds PRIVATE zrecentfile_static Qt5::Core)
endif()
