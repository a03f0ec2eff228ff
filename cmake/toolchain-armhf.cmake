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

# Programs run on the target runtime of Debian's armhf packages (libc6:armhf,
# libstdc++6:armhf: loader in /lib/ld-linux-armhf.so.3), not with
# "-L /usr/arm-linux-gnueabihf": the cross toolchain's copy of glibc there lags
# the multiarch one, and its loader paired with the multiarch libc.so.6 (which
# the loader's search path prefers) crashes at the first pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

# ARM is a strict-alignment target for gcc: here -Wcast-align reports every cast
# that lays a wider-aligned type (a header struct, a uint32_t) over a byte
# buffer. Such fields are read with common/byte_order.h instead; with -Werror
# the device build refuses the overlay.
# 64-bit file offsets: directory cookies of 64-bit file systems (seen under
# qemu-arm on an ext4 host) overflow the 32-bit readdir and stat interfaces.
# -Wno-psabi: GCC notes an ABI change of GCC 7.1 in the standard library's own
# templates; everything here is built with one compiler, so it cannot matter.
set(CMAKE_C_FLAGS_INIT "-Wcast-align -Wno-psabi -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-Wcast-align -Wno-psabi -D_FILE_OFFSET_BITS=64")
