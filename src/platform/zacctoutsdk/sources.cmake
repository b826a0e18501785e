list(APPEND ZPLATFORM_SOURCES zacctoutsdk/zaccountsdkproxy.h)
