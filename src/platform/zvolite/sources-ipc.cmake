list(APPEND ZPLATFORM_SOURCES
  zvolite/zipcframe.h zvolite/zipcframe.cpp
  zvolite/zipcmessagebuffer.h zvolite/zipcmessagebuffer.cpp
  zvolite/zipclink_p.h zvolite/zipclink.cpp
  zvolite/zchannelnotifyhandler.h
  zvolite/zipcclientchannel.h zvolite/zipcclientchannel.cpp
  zvolite/zipcserverconnection.h zvolite/zipcserverconnection.cpp
  zvolite/zipcservertoclientchannel.h zvolite/zipcservertoclientchannel.cpp
  zvolite/zlocalserver.h zvolite/zlocalserver.cpp)
list(APPEND ZPLATFORM_LIBS PkgConfig::THRIFT)
