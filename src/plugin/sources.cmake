list(APPEND ZRF_SOURCES
  plugin/zrecentfile.h
  plugin/zrecentfileglobal.h
  plugin/recordinfo.cpp
  plugin/zpluginrecentfile.h plugin/zpluginrecentfile.cpp
  plugin/zrecentfileexports.cpp
)
