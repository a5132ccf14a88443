#include "collector/storage/storage.h"

#include "common/text.h"

namespace quilmor {

// PLACEHOLDER: no drives and no volumes; the storage collector replaces it.
StorageInfo collect_storage(Platform&, WmiHandle*) { return StorageInfo{}; }

void mark_bitlocker_volumes(StorageInfo& storage,
                            const SecurityInfo& security) {
  if (!security.bitlocker_enabled) return;
  for (LogicalVolume& volume : storage.logical_volumes) {
    if (to_upper(volume.letter).starts_with('C'))
      volume.bitlocker_encrypted = true;
  }
}

}  // namespace quilmor
