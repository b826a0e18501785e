zrf_add_test(cloud tst_cloudpath)

# The roaming tests share a fixture on the stand-in cloud's roaming lists.
add_library(zrfroamingfixture STATIC cloud/zroamingfixture.h cloud/zroamingfixture.cpp)
target_link_libraries(zrfroamingfixture PUBLIC zrftestsupport zrecentfile_static zhoststandin Qt5::Test)
target_include_directories(zrfroamingfixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/cloud)
zrf_add_test(cloud tst_roamingmerge LIBS zrfroamingfixture)
# The path rule is read once per process: the second run has it off.
zrf_add_test_variant(cloud tst_roamingmerge ruleoff "ZRF_TEST_PATH_RULE=off")
zrf_add_test(cloud tst_roamingpages LIBS zrfroamingfixture)
zrf_add_test(cloud tst_checkertasks LIBS zrfroamingfixture)
zrf_add_test(cloud tst_roamingremerge LIBS zrfroamingfixture)
zrf_add_test_variant(cloud tst_roamingremerge ruleoff "ZRF_TEST_PATH_RULE=off")
zrf_add_test(cloud tst_fakecloudroaming)
zrf_add_test(cloud tst_cloudfavorites cloud/zcloudfavfixture.h cloud/zcloudfavfixture.cpp)
zrf_add_test(cloud tst_cloudfavoritepositions cloud/zcloudfavfixture.h cloud/zcloudfavfixture.cpp)
zrf_add_test(cloud tst_cloudaccount cloud/zcloudfavfixture.h cloud/zcloudfavfixture.cpp)
