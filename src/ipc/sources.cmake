list(APPEND ZRF_SOURCES
  ipc/zrecentfileipctypes.h
)
