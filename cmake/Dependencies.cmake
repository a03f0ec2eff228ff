# Every dependency comes from Debian's packages (scripts/bootstrap.sh installs them).
if(RTSPD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(RTSPD_BENCH)
  find_package(benchmark REQUIRED)
endif()
