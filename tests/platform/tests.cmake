zrf_add_test(platform tst_registrystore)
# Second process of the registry store tests.
add_executable(zregwriter platform/zregwriter.cpp)
target_link_libraries(zregwriter PRIVATE zplatform)
add_dependencies(tst_registrystore zregwriter)
target_compile_definitions(tst_registrystore PRIVATE ZRF_REGWRITER="$<TARGET_FILE:zregwriter>")
zrf_add_test(platform tst_zrtsettings)
zrf_add_test_variant(platform tst_zrtsettings perftool "ZRF_PERF_TOOL=1")
zrf_add_test(platform tst_zvolite)
# A process that ends with buffered log lines still waiting.
add_executable(zloggerexit platform/zloggerexit.cpp)
target_link_libraries(zloggerexit PRIVATE zplatform)
add_dependencies(tst_zvolite zloggerexit)
target_compile_definitions(tst_zvolite PRIVATE ZRF_LOGGEREXIT="$<TARGET_FILE:zloggerexit>")
# Processes that fill the log, for its size limit.
add_executable(zloggerlines platform/zloggerlines.cpp)
target_link_libraries(zloggerlines PRIVATE zplatform)
add_dependencies(tst_zvolite zloggerlines)
target_compile_definitions(tst_zvolite PRIVATE ZRF_LOGGERLINES="$<TARGET_FILE:zloggerlines>")
