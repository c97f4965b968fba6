# 32-bit x86 build on a 64-bit Debian host with the i386 multiarch libraries.
#
# CMAKE_SYSTEM_NAME is left unset on purpose: the 32-bit binaries run natively
# here, so CMake stays out of cross-compiling mode and test discovery works.
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FIND_LIBRARY_USE_LIB32_PATHS ON)
