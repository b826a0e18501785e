list(APPEND ZPLATFORM_SOURCES winapi/zwinapi.h winapi/zwinapi.cpp)
