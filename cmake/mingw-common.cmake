# The -posix flavour of MinGW-w64: the -win32 one has no std::thread/std::mutex.
set(CMAKE_C_COMPILER ${KESTROVA_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTROVA_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTROVA_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVA_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run under Wine; its 64-bit loader hands a 32-bit program to the 32-bit one (WOW64).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
