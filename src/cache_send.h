// Sending the reports that earlier offline runs left in the cache folder.
#pragma once

#include <string>

#include "platform/platform.h"
#include "storage_db/custody.h"
#include "storage_db/db_pool.h"

namespace quilmor {

struct CacheSendCount {
  int sent = 0;            // stored now
  int already_stored = 0;  // stored by an earlier attempt; moved aside only
  int rejected = 0;        // not a report
  bool stopped = false;    // a store failed; the rest stays queued
};

// Unless CACHE_SEND is "0": every waiting cache file, oldest first, is
// claimed, read back, stored through persist_cached_audit and moved to
// "sent". A file that is not a report goes to "rejected" with one line on
// standard error. The first failure to store puts the file back and ends
// the sending. When any file was waiting, one line tells how many were
// sent.
CacheSendCount send_cached_reports(Platform& platform, DbPool& pool,
                                   const Custody& custody);

}  // namespace quilmor
