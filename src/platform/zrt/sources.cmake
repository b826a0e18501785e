list(APPEND ZPLATFORM_SOURCES
  zrt/zbasesettings.h zrt/zbasesettings.cpp
  zrt/zrtswitches.h zrt/zrtswitches.cpp
  zrt/perfproxy.h zrt/perfproxy.cpp)
