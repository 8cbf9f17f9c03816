# Libraries of the mingw cross build, taken from the cross prefix that scripts/mingw-deps fills.
# The host's package configs are not used: nlohmann_json's adds /usr/include, and the host's C
# headers then break every mingw compile.
set(TARNEL_MINGW_PREFIX "$ENV{TARNEL_MINGW_PREFIX}")
if(NOT TARNEL_MINGW_PREFIX OR NOT EXISTS "${TARNEL_MINGW_PREFIX}/include/nlohmann")
  message(FATAL_ERROR "TARNEL_MINGW_PREFIX does not name a prefix filled by scripts/mingw-deps")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${TARNEL_MINGW_PREFIX}/include")

# libsoxr of the prefix. The plug-in takes it as libsoxr.dll through a delay-load import library: the
# DLL is loaded on the first call of one of its functions, from a folder the plug-in chooses.
add_library(tarnel_soxr_headers INTERFACE IMPORTED GLOBAL)
target_include_directories(tarnel_soxr_headers SYSTEM INTERFACE "${TARNEL_MINGW_PREFIX}/include")
add_library(PkgConfig::SOXR INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::SOXR INTERFACE tarnel_soxr_headers "${TARNEL_MINGW_PREFIX}/lib/libsoxr.delay.a")
set(TARNEL_SOXR_DLL "${TARNEL_MINGW_PREFIX}/bin/libsoxr.dll")
