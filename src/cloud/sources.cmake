list(APPEND ZRF_SOURCES
  cloud/zcloudhosttypes.h
  cloud/zcloudpath.h cloud/zcloudpath.cpp
)
