zrf_add_test(plugin tst_recordinfo)
zrf_add_test_variant(plugin tst_recordinfo novisibility
  "ZRF_TEST_ZCC=miraoffice/plugins/cloudModule/recent_optimize_local_record=false")
zrf_add_test(plugin tst_pluginlifecycle)

# The record tests share a recording data handler, a signal recorder and a
# fixture on the stand-in cloud and account SDK.
add_library(zrfrecordtestsupport STATIC plugin/zrecordtestsupport.h plugin/zrecordtestsupport.cpp)
target_link_libraries(zrfrecordtestsupport PUBLIC zrftestsupport zrecentfile_static zhoststandin Qt5::Test)

# zrf_add_record_test(<name> [BOTH_VISIBILITIES]): a record test; with
# BOTH_VISIBILITIES it runs a second time with per-account visibility of
# recent local files off.
function(zrf_add_record_test name)
  cmake_parse_arguments(R "BOTH_VISIBILITIES" "" "" ${ARGN})
  zrf_add_test(plugin ${name} LIBS zrfrecordtestsupport)
  if(R_BOTH_VISIBILITIES)
    zrf_add_test_variant(plugin ${name} novisibility
      "ZRF_TEST_ZCC=miraoffice/plugins/cloudModule/recent_optimize_local_record=false")
  endif()
endfunction()

zrf_add_record_test(tst_recordstore BOTH_VISIBILITIES)
zrf_add_record_test(tst_recordadd)
zrf_add_record_test(tst_recordqueries)
zrf_add_record_test(tst_recordupdate)
zrf_add_record_test(tst_recordremove)
zrf_add_record_test(tst_recordexports)
zrf_add_record_test(tst_recordmodel BOTH_VISIBILITIES)
zrf_add_record_test(tst_storereactions)
zrf_add_test_variant(plugin tst_storereactions rule202005off "ZRF_TEST_RULE202005=false")
