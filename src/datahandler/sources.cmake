list(APPEND ZRF_SOURCES
  datahandler/zrecentfixedfiles.h datahandler/zrecentfixedfiles.cpp
  datahandler/zrecentfiledatahandler.h datahandler/zrecentfiledatahandler.cpp
  datahandler/zrecentfileclientdatahandler.h datahandler/zrecentfileclientdatahandler.cpp
  datahandler/zrecentfileservicedatahandler.h datahandler/zrecentfileservicedatahandler.cpp
  datahandler/zrecentfilethreadtaskposter.h datahandler/zrecentfilethreadtaskposter.cpp
)
