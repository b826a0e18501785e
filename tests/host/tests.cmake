zrf_add_test(host tst_fakecloud)
zrf_add_test(host tst_hostmessages)
