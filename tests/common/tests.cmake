zrf_add_test(common tst_common)
