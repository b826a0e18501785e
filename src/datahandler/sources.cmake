list(APPEND ZRF_SOURCES
  datahandler/zrecentfixedfiles.h datahandler/zrecentfixedfiles.cpp
  datahandler/zrecentfiledatahandler.h datahandler/zrecentfiledatahandler.cpp
  datahandler/zrecentfileclientdatahandler.h datahandler/zrecentfileclientdatahandler.cpp
  datahandler/zrecentfileservicedatahandler.h datahandler/zrecentfileservicedatahandler.cpp
  datahandler/zrecentfilethreadtaskposter.h datahandler/zrecentfilethreadtaskposter.cpp
)
list(APPEND ZRF_SOURCES
  datahandler/zrecentrecordencryptutil.h datahandler/zrecentrecordencryptutil.cpp
  datahandler/zrecentpersistentutil.h datahandler/zrecentpersistentutil.cpp
  datahandler/zrecentfilefixedstatusupdater.h datahandler/zrecentfilefixedstatusupdater.cpp
  datahandler/zrecentfilereader.h datahandler/zrecentfilereader.cpp
  datahandler/zrecentfilepersistentzqasync.h datahandler/zrecentfilepersistentzqasync.cpp
  datahandler/zrecentfolderreader.h datahandler/zrecentfolderreader.cpp
  datahandler/zrecentlocalfavoritefilereader.h datahandler/zrecentlocalfavoritefilereader.cpp
  datahandler/zrecentlocallistwriter.h datahandler/zrecentlocallistwriter.cpp
  datahandler/zrecentrecordxmlhanlder.h datahandler/zrecentrecordxmlhanlder.cpp
  datahandler/zrecentfilepersistenthandler.h datahandler/zrecentfilepersistenthandler.cpp
)
list(APPEND ZRF_SOURCES
  datahandler/zshellnotify.h datahandler/zshellnotify.cpp
  datahandler/zshellnotifyproxy.h datahandler/zshellnotifyproxy.cpp
)
list(APPEND ZRF_SOURCES
  datahandler/zrecentfilesavetimer.h datahandler/zrecentfilesavetimer.cpp
  datahandler/zservicerequestcheck.h datahandler/zservicerequestcheck.cpp
  datahandler/zinvalidrecordscleaner.h datahandler/zinvalidrecordscleaner.cpp
)
