list(APPEND ZRF_SOURCES
  cloud/zcloudhosttypes.h
  cloud/zcloudpath.h cloud/zcloudpath.cpp
  cloud/zroamingrecordconverter.h cloud/zroamingrecordconverter.cpp
  cloud/zcheckroamingrecordfileexisthandler.h cloud/zcheckroamingrecordfileexisthandler.cpp
  cloud/zlocalrecordsexistchecker.h cloud/zlocalrecordsexistchecker.cpp
  cloud/zrecentcachechecker.h cloud/zrecentcachechecker.cpp
  cloud/zroamingfilesfixstatushandler.h cloud/zroamingfilesfixstatushandler.cpp
  cloud/zromaingconflictrecordshandler.h cloud/zromaingconflictrecordshandler.cpp
  cloud/zrecordcheckers.h cloud/zrecordcheckers.cpp
  cloud/zroamingmerger.h cloud/zroamingmerger.cpp
  cloud/zroamingpages.h cloud/zroamingpages.cpp
  cloud/zroamingremerger.h cloud/zroamingremerger.cpp
)
