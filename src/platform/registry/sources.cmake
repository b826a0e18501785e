list(APPEND ZPLATFORM_SOURCES registry/zregistrystore.h registry/zregistrystore.cpp)
