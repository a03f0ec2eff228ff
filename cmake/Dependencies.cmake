# Every dependency comes from Debian's packages (scripts/bootstrap.sh installs them).
if(RTSPD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian's GoogleTest libraries are built for the host only: build them for
    # the target from Debian's sources. The targets keep the GTest:: names.
    set(RTSPD_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${RTSPD_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gtest_main gmock gmock_main)
      # Third-party headers come in as system headers (our warnings are errors).
      get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
      set_target_properties(${lib} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${dirs}")
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
if(RTSPD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# libsrtp2 (SRTP and SRTCP of RTSPS clients) as the target SRTP::SRTP.
# The host build takes Debian's libsrtp2-dev through pkg-config. Its armhf
# development package cannot be installed beside the host's (the two conflict,
# and its armhf build needs libnspr4-dev:armhf, which is not installable), so the
# cross build uses the host's headers, which are the same on every architecture,
# with the armhf runtime library of libsrtp2-1:armhf, linked by its full path.
if(CMAKE_CROSSCOMPILING)
  set(RTSPD_SRTP_INCLUDE_DIR /usr/include/srtp2 CACHE PATH "libsrtp2 headers for cross builds")
  set(RTSPD_SRTP_LIBRARY /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libsrtp2.so.1
      CACHE FILEPATH "libsrtp2 runtime library of the target")
  if(NOT EXISTS ${RTSPD_SRTP_INCLUDE_DIR}/srtp.h OR NOT EXISTS ${RTSPD_SRTP_LIBRARY})
    message(FATAL_ERROR "libsrtp2: install libsrtp2-dev and libsrtp2-1:armhf (scripts/deps/srtp.txt, armhf.txt)")
  endif()
  add_library(SRTP::SRTP UNKNOWN IMPORTED)
  # The headers are included as <srtp2/srtp.h>, from the directory above.
  get_filename_component(srtpIncludeRoot ${RTSPD_SRTP_INCLUDE_DIR} DIRECTORY)
  set_target_properties(SRTP::SRTP PROPERTIES IMPORTED_LOCATION ${RTSPD_SRTP_LIBRARY}
                        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${srtpIncludeRoot})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SRTP REQUIRED IMPORTED_TARGET libsrtp2)
  add_library(SRTP::SRTP ALIAS PkgConfig::SRTP)
endif()
# OpenSSL 3: TLS of the RTSPS listener (tls/), and the RTSPS tests' own client.
find_package(OpenSSL 3 REQUIRED)
