list(APPEND ZRF_SOURCES
  cloud/zcloudhosttypes.h
  cloud/zcloudpath.h cloud/zcloudpath.cpp
  cloud/zcloudtime.h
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
  cloud/zcloudservice.h cloud/zcloudservice.cpp
  cloud/zcloudrequestqueue.h cloud/zcloudrequestqueue.cpp
  cloud/zcloudfavoriteitem.h cloud/zcloudfavoriteitem.cpp
  cloud/zfavoritemove.h
  cloud/zcloudfavorites.h cloud/zcloudfavorites.cpp
  cloud/zcloudfavoritepositions.h cloud/zcloudfavoritepositions.cpp
  cloud/zcloudaccountchanges.h cloud/zcloudaccountchanges.cpp
  cloud/zcloudroaminghooks.h
  cloud/zpluginroaminghooks.h cloud/zpluginroaminghooks.cpp
  cloud/zcloudfolderrenames.h cloud/zcloudfolderrenames.cpp
  cloud/zcloudnotuploadedrecords.h cloud/zcloudnotuploadedrecords.cpp
  cloud/zcloudparts.h
)
