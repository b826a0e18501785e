zrf_add_test(host tst_fakecloud)
zrf_add_test(host tst_hostmessages)
# A recording stand-in of the service that the handler tests run as a
# separate process.
add_executable(zhostpeer host/zhostpeer.cpp)
target_link_libraries(zhostpeer PRIVATE zrecentfile_static Qt5::Core Qt5::Network)
target_include_directories(zhostpeer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
zrf_add_test(host tst_clientdatahandler)
target_compile_definitions(tst_clientdatahandler PRIVATE ZRF_HOST_PEER="$<TARGET_FILE:zhostpeer>")
add_dependencies(tst_clientdatahandler zhostpeer)
zrf_add_test(host tst_connectionexports)
zrf_add_test(host tst_hostlifetime)
target_compile_definitions(tst_hostlifetime PRIVATE ZRF_HOST_PEER="$<TARGET_FILE:zhostpeer>")
add_dependencies(tst_hostlifetime zhostpeer)
