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
# OpenSSL 3: TLS of the RTSPS listener (tls/), and the RTSPS tests' own client.
find_package(OpenSSL 3 REQUIRED)
