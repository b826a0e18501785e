list(APPEND ZRF_SOURCES
  common/zrecentfilecommon.h common/zrecentfilecommon.cpp
  common/zrecentfilemetatypes.h common/zrecentfilemetatypes.cpp
  common/zsyncfolders.h common/zsyncfolders.cpp
  common/zmutexlocker.h
)
