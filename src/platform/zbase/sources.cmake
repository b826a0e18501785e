list(APPEND ZPLATFORM_SOURCES zbase/zqapartment.h zbase/zqapartment.cpp)
