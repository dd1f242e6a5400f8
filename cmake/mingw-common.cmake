# The -posix flavour of MinGW-w64: the -win32 one has no std::thread/std::mutex.
set(CMAKE_C_COMPILER ${KESTROVA_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTROVA_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTROVA_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVA_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run through Wine's 64-bit loader (this kernel cannot run 32-bit code at all).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
