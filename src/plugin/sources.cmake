list(APPEND ZRF_SOURCES
  plugin/zrecentfile.h
  plugin/zrecentfileglobal.h
  plugin/recordinfo.cpp
  plugin/zrecentfilemetatypes.h plugin/zrecentfilemetatypes.cpp
  plugin/zpluginrecentfile.h plugin/zpluginrecentfile_p.h plugin/zpluginrecentfile.cpp
  plugin/zrecentfileexports.cpp
  plugin/zhostcall.h plugin/zhostcall.cpp
  plugin/zrecordstore.h plugin/zrecordstore.cpp
  plugin/zfavoriterecordstore.h plugin/zfavoriterecordstore.cpp
  plugin/zrecordconverter.h plugin/zrecordconverter.cpp
  plugin/zpluginrecentfile_store.cpp
  plugin/zpluginrecentfile_query.cpp
  plugin/zpluginrecentfile_add.cpp
  plugin/zpluginrecentfile_update.cpp
  plugin/zpluginrecentfile_remove.cpp
  plugin/zpluginrecentfile_cloudhooks.cpp
  plugin/zrecordstorereactions.h plugin/zrecordstorereactions.cpp
  plugin/zrecordlistreload.h plugin/zrecordlistreload.cpp
  plugin/zcommandlineparser.h plugin/zcommandlineparser.cpp
  plugin/zpluginrecentfile_hostmessage.cpp
  plugin/zrecentfileexports_connection.cpp
)
