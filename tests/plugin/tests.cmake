zrf_add_test(plugin tst_recordinfo)
zrf_add_test_variant(plugin tst_recordinfo novisibility
  "ZRF_TEST_ZCC=miraoffice/plugins/cloudModule/recent_optimize_local_record=false")
zrf_add_test(plugin tst_pluginlifecycle)
