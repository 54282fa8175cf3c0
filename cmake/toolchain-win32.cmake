# 32-bit Windows (the build we ship), mingw-w64 with the posix thread model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TARVIK_TRIPLE i686-w64-mingw32)
set(TARVIK_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
