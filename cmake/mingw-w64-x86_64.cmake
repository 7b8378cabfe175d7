# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads, for std::thread).
# VORNFADER_MINGW_PREFIX: the prefix of the cross-built libraries (scripts/windows-toolchain
# prints it); wxWidgets' wx-config is found there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

# Passed through to try_compile projects as well.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORNFADER_MINGW_PREFIX)
if(NOT VORNFADER_MINGW_PREFIX AND DEFINED ENV{VORNFADER_MINGW_PREFIX})
  set(VORNFADER_MINGW_PREFIX $ENV{VORNFADER_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${VORNFADER_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(VORNFADER_MINGW_PREFIX)
  set(wxWidgets_CONFIG_EXECUTABLE ${VORNFADER_MINGW_PREFIX}/bin/wx-config)
endif()

# One self-contained exe each: no libstdc++, libgcc or winpthread DLL to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
