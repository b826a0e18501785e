# Whole-system tests: a service and hosts, each a recentfile-host process.
foreach(_t tst_e2ehosts tst_e2ereliability tst_e2estore)
  zrf_add_test(e2e ${_t} e2e/ze2esupport.h)
  target_compile_definitions(${_t} PRIVATE ZRF_RECENTFILE_HOST="$<TARGET_FILE:recentfile-host>")
  add_dependencies(${_t} recentfile-host)
endforeach()
set_tests_properties(e2e.tst_e2ereliability PROPERTIES TIMEOUT 600)
