list(APPEND ZRF_SOURCES
  cloud/zcloudhosttypes.h
  cloud/zcloudpath.h cloud/zcloudpath.cpp
  cloud/zcloudservice.h cloud/zcloudservice.cpp
  cloud/zcloudfavoriteitem.h cloud/zcloudfavoriteitem.cpp
  cloud/zfavoritemove.h
  cloud/zcloudfavorites.h cloud/zcloudfavorites.cpp
  cloud/zcloudfavoritepositions.h cloud/zcloudfavoritepositions.cpp
  cloud/zcloudaccountchanges.h cloud/zcloudaccountchanges.cpp
  cloud/zcloudroaminghooks.h
  cloud/zcloudfolderrenames.h cloud/zcloudfolderrenames.cpp
  cloud/zcloudnotuploadedrecords.h cloud/zcloudnotuploadedrecords.cpp
  cloud/zcloudparts.h
)
