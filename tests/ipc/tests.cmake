zrf_add_test(ipc tst_idlroundtrip)
target_compile_definitions(tst_idlroundtrip PRIVATE
  ZRF_IPC_IDL="${CMAKE_SOURCE_DIR}/src/ipc/idl/zrecentfileservices.thrift"
  ZRF_CLOUD_IDL="${CMAKE_SOURCE_DIR}/src/cloud/idl/tarn.thrift")
zrf_add_test(ipc tst_ipcservice)
zrf_add_test(ipc tst_ipchost)
zrf_add_test(ipc tst_ipcchannel)
zrf_add_test(ipc tst_ipcsignal)
zrf_add_test(ipc tst_ipcretry)
zrf_add_test(ipc tst_ipcprocess)
zrf_add_test(ipc tst_ipcstaying)
zrf_add_test(ipc tst_recordsreplyreader)
zrf_add_test(ipc tst_ipcreplybounds)

# A separate program the IPC tests run as service, host or peer; the tests
# that start it learn its path from ZRF_IPC_HELPER.
add_executable(zipctesthelper ipc/zipctesthelper.cpp)
target_link_libraries(zipctesthelper PRIVATE zrecentfile_static Qt5::Core Qt5::Network)
target_include_directories(zipctesthelper PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
foreach(_t tst_ipcservice tst_ipchost tst_ipcchannel tst_ipcsignal tst_ipcretry tst_ipcprocess tst_ipcstaying
    tst_recordsreplyreader tst_ipcreplybounds)
  target_compile_definitions(${_t} PRIVATE ZRF_IPC_HELPER="$<TARGET_FILE:zipctesthelper>")
  add_dependencies(${_t} zipctesthelper)
endforeach()

# The IPC tests that carry records once more with per-account visibility of
# local files off: records then travel without their account association.
# (The channel and start-up signal tests carry no records.)
foreach(_t tst_idlroundtrip tst_ipcservice tst_ipchost tst_ipcretry tst_ipcprocess)
  zrf_add_test_variant(ipc ${_t} noaccounts
    "ZRF_TEST_ZCC=miraoffice/plugins/cloudModule/recent_optimize_local_record=false")
endforeach()

# Exhausts its service's descriptors and floods its hosts: alone, so that it
# neither loads nor times the tests that run beside it.
set_tests_properties(ipc.tst_ipcstaying PROPERTIES RUN_SERIAL TRUE)
