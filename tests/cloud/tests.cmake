zrf_add_test(cloud tst_cloudpath)
