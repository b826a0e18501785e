list(APPEND ZPLATFORM_SOURCES
  zvolite/zxloggerlite.h zvolite/zxloggerlite.cpp
  zvolite/zcloudsvrproxy.h zvolite/zcloudsvrproxy.cpp
  zvolite/zcoreapplication.h zvolite/zcoreapplication.cpp
  zvolite/zasynctask.h zvolite/zasynctask.cpp
  zvolite/zthreadtaskposter.h zvolite/zthreadtaskposter.cpp
  zvolite/zvolitehelpers.h zvolite/zvolitehelpers.cpp
  zvolite/zfilefactsreader.h zvolite/zfilefactsreader.cpp
  zvolite/zfilefactsbatch.h zvolite/zfilefactsbatch.cpp
  zvolite/zbriefwait.h)
