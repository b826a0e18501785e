zrf_add_test(datahandler tst_datahandler)

# Persistence. The helper is a separate process for what needs one: other
# settings or another key (both read once per process), and a write that
# can be killed.
add_executable(zrfpersisthelper datahandler/zrfpersisthelper.cpp)
target_link_libraries(zrfpersisthelper PRIVATE zrecentfile_static)
function(zrf_persist_test name)
  zrf_add_test(datahandler ${name} datahandler/zpersisttestutil.h)
  target_compile_definitions(${name} PRIVATE ZRF_PERSIST_HELPER="$<TARGET_FILE:zrfpersisthelper>")
  add_dependencies(${name} zrfpersisthelper)
endfunction()
# Settings read once per process: a test runs once per setting it needs.
function(zrf_persist_test_variant name variant env)
  add_test(NAME datahandler.${name}.${variant} COMMAND ${name})
  set_tests_properties(datahandler.${name}.${variant} PROPERTIES TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${env}")
endfunction()
zrf_persist_test(tst_recentfilesregistry)
zrf_persist_test(tst_recentlocallists)
zrf_persist_test(tst_pathencryption)
zrf_persist_test(tst_recentfavoritescache)
zrf_persist_test_variant(tst_recentfavoritescache encrypted "ZRF_TEST_ENCRYPTION=1")
zrf_persist_test(tst_persistenthandler)
zrf_persist_test_variant(tst_persistenthandler encrypted "ZRF_TEST_ENCRYPTION=1")
zrf_persist_test(tst_persistenceplatform)

# The shell watcher: one test source, run against each file-system back end.
foreach(_backend inotify fake)
  set(_name tst_shellwatcher_${_backend})
  add_executable(${_name} datahandler/tst_shellwatcher.cpp)
  target_link_libraries(${_name} PRIVATE zrftestsupport zrecentfile_static zhoststandin Qt5::Test)
  if(_backend STREQUAL "fake")
    target_compile_definitions(${_name} PRIVATE ZRF_SHELL_FAKE_BACKEND)
  endif()
  add_test(NAME datahandler.${_name} COMMAND ${_name})
  set_tests_properties(datahandler.${_name} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
zrf_add_test(datahandler tst_savetimer)
zrf_add_test(datahandler tst_servicedatahandler)
zrf_add_test_variant(datahandler tst_servicedatahandler rule202005off "ZRF_TEST_RULE202005=false")
zrf_add_test_variant(datahandler tst_servicedatahandler encrypted "ZRF_TEST_ENCRYPTION=1")

# The service as its own process, killed and started again on one store.
add_executable(zrfservicehelper datahandler/zrfservicehelper.cpp)
target_link_libraries(zrfservicehelper PRIVATE zrftestsupport zrecentfile_static zhoststandin)
zrf_add_test(datahandler tst_serviceprocess)
target_compile_definitions(tst_serviceprocess PRIVATE ZRF_SERVICE_HELPER="$<TARGET_FILE:zrfservicehelper>")
add_dependencies(tst_serviceprocess zrfservicehelper)
