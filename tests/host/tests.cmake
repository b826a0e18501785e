zrf_add_test(host tst_fakecloud)
