// Sending the reports that earlier offline runs left in the cache folder.
#pragma once

#include <string>

#include "platform/platform.h"
#include "report/own_folders.h"
#include "storage_db/custody.h"
#include "storage_db/db_pool.h"

namespace quilmor {

struct CacheSendCount {
  int sent = 0;            // stored now
  int already_stored = 0;  // stored by an earlier attempt; moved aside only
  int rejected = 0;        // not a report, or refused by the server for its
                           // data
  int passed_over = 0;     // left in the queue for a later run
  bool stopped = false;    // a store failed; the rest stays queued
};

// Unless CACHE_SEND is "0": every waiting cache file, oldest first, is
// claimed, read back, stored through persist_cached_audit and moved to
// "sent". Each file not sent gets one line on standard error: a link is
// passed over unread; a file that cannot be claimed or read (a pipe or
// anything else that is not a regular file included) stays in the queue;
// one that is not a report, or that the server refuses for its data, goes
// to "rejected". The first other failure to store puts the file back and
// ends the sending. When any file was waiting, one line tells how many
// were sent. The cache folder and its sub-folders are made the agent's own
// through `folders` first; when they cannot be, nothing is sent.
CacheSendCount send_cached_reports(Platform& platform, DbPool& pool,
                                   const Custody& custody,
                                   OwnFolders& folders);

}  // namespace quilmor
