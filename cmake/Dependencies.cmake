# Every third-party library the project uses, found once, as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SOFIA REQUIRED IMPORTED_TARGET sofia-sip-ua)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

# libgsm ships no pkg-config file.
find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm REQUIRED)
find_library(GSM_LIBRARY gsm REQUIRED)
if(NOT TARGET Gsm::gsm)
  add_library(Gsm::gsm UNKNOWN IMPORTED)
  set_target_properties(Gsm::gsm PROPERTIES
    IMPORTED_LOCATION ${GSM_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${GSM_INCLUDE_DIR})
endif()

find_package(Qt6 REQUIRED COMPONENTS Widgets Network Test)
