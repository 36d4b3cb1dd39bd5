# Cross-builds the Windows edition (x86_64-w64-mingw32, Debian's posix-thread
# mingw-w64) against the Windows SDK (scripts/windows-sdk.sh), with this
# machine's Qt as the host tools (moc, rcc, qmlcachegen, qmltyperegistrar).
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw.cmake -DTOLVANE_WINDOWS_SDK=<unpacked SDK>
#
# The SDK may also be named by the environment (TOLVANE_WINDOWS_SDK).
if(NOT TOLVANE_WINDOWS_SDK AND DEFINED ENV{TOLVANE_WINDOWS_SDK})
  set(TOLVANE_WINDOWS_SDK "$ENV{TOLVANE_WINDOWS_SDK}")
endif()
if(NOT TOLVANE_WINDOWS_SDK OR NOT EXISTS "${TOLVANE_WINDOWS_SDK}/lib/cmake/Qt6/qt.toolchain.cmake")
  message(FATAL_ERROR "TOLVANE_WINDOWS_SDK must name an unpacked Windows SDK (scripts/windows-sdk.sh)")
endif()
# CMake reads this file again for its compiler checks, in a project of its own.
set(ENV{TOLVANE_WINDOWS_SDK} "${TOLVANE_WINDOWS_SDK}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVANE_WINDOWS_SDK)

# The host tools: this machine's Qt of the same version.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "The host Qt")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
  file(GLOB _tolvane_host_qt "/usr/lib/*/cmake/Qt6/Qt6Config.cmake")
  list(GET _tolvane_host_qt 0 _tolvane_host_qt)
  get_filename_component(_tolvane_host_qt "${_tolvane_host_qt}" DIRECTORY)
  get_filename_component(_tolvane_host_qt "${_tolvane_host_qt}" DIRECTORY)
  set(QT_HOST_PATH_CMAKE_DIR "${_tolvane_host_qt}" CACHE PATH "The host Qt's CMake packages")
endif()

# Qt's own toolchain file; it chain-loads the SDK's mingw-w64 one.
include("${TOLVANE_WINDOWS_SDK}/lib/cmake/Qt6/qt.toolchain.cmake")
