list(APPEND ZPLATFORM_SOURCES winapi/zwinreg.h winapi/zwinreg.cpp)
