# Cross build for the device: 32-bit ARM, hard-float EABI, with Debian's
# arm-linux-gnueabihf toolchain (scripts/deps/armhf.txt). Target libraries
# come through multiarch (libfoo-dev:armhf in /usr/lib/arm-linux-gnueabihf);
# test programs run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_STRIP arm-linux-gnueabihf-strip CACHE FILEPATH "")

# Multiarch keeps target libraries beside the host's under one root: find_library
# looks in /usr/lib/arm-linux-gnueabihf first (CMAKE_LIBRARY_ARCHITECTURE), and
# pkg-config reads only the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The C runtime of the cross toolchain lives in /usr/arm-linux-gnueabihf; the
# loader there falls back to the multiarch libraries for the rest.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
