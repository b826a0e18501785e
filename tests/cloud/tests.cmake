zrf_add_test(cloud tst_cloudpath)
zrf_add_test(cloud tst_cloudfavorites cloud/zcloudfavfixture.h cloud/zcloudfavfixture.cpp)
zrf_add_test(cloud tst_cloudfavoritepositions cloud/zcloudfavfixture.h cloud/zcloudfavfixture.cpp)
zrf_add_test(cloud tst_cloudaccount cloud/zcloudfavfixture.h cloud/zcloudfavfixture.cpp)
