# Libraries of the mingw cross build, taken from the cross prefix that scripts/mingw-deps fills.
# The host's package configs are not used: nlohmann_json's adds /usr/include, and the host's C
# headers then break every mingw compile.
set(TARNEL_MINGW_PREFIX "$ENV{TARNEL_MINGW_PREFIX}")
if(NOT TARNEL_MINGW_PREFIX OR NOT EXISTS "${TARNEL_MINGW_PREFIX}/include/nlohmann")
  message(FATAL_ERROR "TARNEL_MINGW_PREFIX does not name a prefix filled by scripts/mingw-deps")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${TARNEL_MINGW_PREFIX}/include")
