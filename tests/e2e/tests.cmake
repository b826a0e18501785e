# Whole-system tests: a service and hosts, each a recentfile-host process.
foreach(_t tst_e2ehosts tst_e2ereliability tst_e2edemo tst_e2estoredlists)
  zrf_add_test(e2e ${_t} e2e/ze2esupport.h)
  target_compile_definitions(${_t} PRIVATE ZRF_RECENTFILE_HOST="$<TARGET_FILE:recentfile-host>")
  add_dependencies(${_t} recentfile-host)
endforeach()
set_tests_properties(e2e.tst_e2ereliability PROPERTIES TIMEOUT 600)
# The registry store as the host tool and the service meet it when it
# cannot be used as it is.
zrf_add_test(e2e tst_e2estore e2e/ze2esupport.h)
target_compile_definitions(tst_e2estore PRIVATE ZRF_RECENTFILE_HOST="$<TARGET_FILE:recentfile-host>")
add_dependencies(tst_e2estore recentfile-host)
