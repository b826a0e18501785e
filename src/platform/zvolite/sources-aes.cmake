list(APPEND ZPLATFORM_SOURCES zvolite/zaesencrypt.h zvolite/zaesencrypt.cpp)
