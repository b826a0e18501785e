list(APPEND ZPLATFORM_SOURCES
  shell/zshellwatchbackend.h shell/zshellwatchbackend.cpp
  shell/zinotifywatchbackend.h shell/zinotifywatchbackend.cpp
  shell/zfakeshellwatchbackend.h shell/zfakeshellwatchbackend.cpp
  shell/zshellchangenotifier.h shell/zshellchangenotifier.cpp)
