list(APPEND ZRF_SOURCES
  ipc/zrecentfileipctypes.h ipc/zrecentfileipcmetatypes.cpp
  ipc/zrecentfileservicemethods.h ipc/zrecentfileretrypolicy.h ipc/zrecentrecordsource.h
  ipc/zrecentfilecompactprotocol.h ipc/zrecentfilecompactprotocol.cpp
  ipc/zrecentfileprotocolfactory.h ipc/zrecentfileprotocolfactory.cpp
  ipc/zwaitcenter.h ipc/zwaitcenter.cpp
  ipc/zsignallistener.h ipc/zsignallistener.cpp
  ipc/zrecentfilehandlercob.h ipc/zrecentfilehandlercob.cpp
  ipc/zrecentfileclientcobhandler.h ipc/zrecentfileclientcobhandler.cpp
  ipc/zrecentfilechildprocess_p.h ipc/zrecentfileclientprocess.h ipc/zrecentfileclientprocess.cpp
  ipc/zrecentfileclientprocessproxy.h ipc/zrecentfileclientprocessproxy.cpp
  ipc/zrecentfileservicecobhandler.h ipc/zrecentfileservicecobhandler.cpp
  ipc/zrecentrecordsanswers.h ipc/zrecentrecordsanswers.cpp
  ipc/zrecentrecordsreplyreader.h ipc/zrecentrecordsreplyreader.cpp
  ipc/zrecentfileserviceprotocolprocessor.h ipc/zrecentfileserviceprotocolprocessor.cpp
  ipc/zrecentfileservicesprocess_p.h ipc/zrecentfileservicesprocess.h ipc/zrecentfileservicesprocess.cpp
)
