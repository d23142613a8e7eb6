# What both Windows toolchains share: Debian's mingw-w64 with the posix thread model (the win32
# model has no std::mutex or std::thread, and GoogleTest needs them). The including file sets
# FRAMEKEEP_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${FRAMEKEEP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FRAMEKEEP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FRAMEKEEP_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FRAMEKEEP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# -static: binaries import only system DLLs (no libwinpthread-1.dll, libstdc++ or libgcc DLLs).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
