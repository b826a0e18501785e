list(APPEND ZPLATFORM_SOURCES
  winapi/zprivatedir.h winapi/zprivatedir.cpp
  winapi/zwinsync.h winapi/zwinsync_p.h winapi/zwinsync.cpp
  winapi/zwinthreadpool.h winapi/zwinthreadpool.cpp)
