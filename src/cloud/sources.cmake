list(APPEND ZRF_SOURCES
  cloud/zcloudhosttypes.h
)
