list(APPEND ZRF_SOURCES
  common/zrecentfilecommon.h common/zrecentfilecommon.cpp
  common/zsyncfolders.h common/zsyncfolders.cpp
  common/zmutexlocker.h
  common/zcallscope.h common/zcallscope.cpp
)
