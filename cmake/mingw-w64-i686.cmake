# Cross-compiling for 32-bit Windows with Debian's mingw-w64. Its GCC targets i686 with SSE2 off
# by default, which is what a 32-bit host may be: the vector kernels get their instruction sets
# per file, and the CPU picks one at run time.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FRAMEKEEP_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
