// Unpredictable bytes from the kernel's random source, for nonces and
// session ids: they must differ across restarts, or a request captured once
// could be replayed after a reboot.
// Thread: any. Throws std::runtime_error ("getrandom(): ...") when the kernel
// gives none.
#pragma once

#include <cstddef>

void randomBytes(void* out, size_t length);
