// Replacing a file whole: readers, and the file after a crash or power cut,
// see the old contents or the new, never a mix. The bytes go to a temporary
// file in the same folder, named "." + the file's name + a random suffix
// (listings that skip dot-names never see it), which is synced and renamed
// over the file; then the folder is synced so that the rename survives.
//
// Thread: any; the function keeps no state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

enum class AtomicWriteStatus {
  Written,  // the new file is in place and synced, its folder too
  // No temporary file could be made in the folder (missing, not writable,
  // full): nothing changed.
  NoTemporary,
  // Writing, syncing or renaming the temporary file failed: it is removed and
  // the file is as it was. Or the folder could not be synced after the
  // rename: the new file is in place but a crash may still bring the old back.
  Failed,
};

struct AtomicWriteResult {
  AtomicWriteStatus status;
  int error;  // errno of the failing call; 0 when Written
};

// Replaces (or creates) `path` with `size` bytes of `data` and permissions
// exactly `mode` (the umask does not apply). The temporary file is created
// 0600 and gets `mode` before the bytes go in: a secret written 0600 is never
// readable by others on the way.
AtomicWriteResult writeFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode);
