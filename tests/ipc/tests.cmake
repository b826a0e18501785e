zrf_add_test(ipc tst_idlroundtrip)
target_compile_definitions(tst_idlroundtrip PRIVATE
  ZRF_IPC_IDL="${CMAKE_SOURCE_DIR}/src/ipc/idl/zrecentfileservices.thrift"
  ZRF_CLOUD_IDL="${CMAKE_SOURCE_DIR}/src/cloud/idl/tarn.thrift")
