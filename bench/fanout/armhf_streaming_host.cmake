# Adds bench/streaming/streaming_host to a cross build that has no Google
# Benchmark (RTSPD_BENCH needs it): bench/fanout/armhf_insn_per_packet.sh
# passes this file as CMAKE_PROJECT_INCLUDE, so that it works on any checkout
# of the server, older ones too. It runs at project(), before the libraries
# exist, and defers the target to the end of the top directory.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_executable streaming_host
  ${CMAKE_SOURCE_DIR}/bench/streaming/streaming_host.cpp)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries streaming_host PRIVATE rtsp rtp device)
