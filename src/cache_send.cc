#include "cache_send.h"

#include "report/cache_file.h"
#include "report/report_reader.h"
#include "storage_db/persist_audit.h"

namespace quilmor {
namespace {

enum class Step { kNext, kStop };

Step send_one(Platform& platform, DbPool& pool, const Custody& custody,
              const std::string& folder, const CachedFile& file,
              CacheSendCount& count) {
  Console& console = platform.console;
  auto claimed = claim_cache_file(platform.fs, folder, file,
                                  platform.clock.now_utc().seconds);
  // Another run took it first, or the folder refuses the move: either way
  // it is not ours to send.
  if (!claimed) return Step::kNext;

  auto text = platform.fs.read_file(*claimed);
  auto report =
      text ? report_from_json(*text) : Result<AuditReport>(text.error());
  if (!report) {
    const auto moved =
        settle_cache_file(platform.fs, folder, *claimed, file, kRejectedFolder);
    console.err("[!] Caché local: " + file.name + " no es un informe válido (" +
                report.error().message + "); apartado en " +
                (moved ? *moved : *claimed));
    ++count.rejected;
    return Step::kNext;
  }

  auto stored =
      persist_cached_audit(pool, report.value(), custody, console);
  if (!stored) {
    (void)release_cache_file(platform.fs, folder, *claimed, file);
    console.err("[X] Error al enviar la caché local " + file.name + ": " +
                stored.error().message);
    count.stopped = true;
    return Step::kStop;
  }
  // Stored: a failed move leaves it in "sending", never back in the queue.
  (void)settle_cache_file(platform.fs, folder, *claimed, file, kSentFolder);
  if (*stored == CachedOutcome::kStored) {
    ++count.sent;
  } else {
    ++count.already_stored;
  }
  return Step::kNext;
}

}  // namespace

CacheSendCount send_cached_reports(Platform& platform, DbPool& pool,
                                   const Custody& custody) {
  CacheSendCount count;
  if (platform.env.get("CACHE_SEND") == "0") return count;
  const std::string folder = cache_folder(platform.env);
  (void)requeue_stale_claims(platform.fs, folder,
                             platform.clock.now_utc().seconds);
  auto queue = list_cache_queue(platform.fs, folder);
  if (!queue || queue->empty()) return count;
  for (const CachedFile& file : queue.value()) {
    if (send_one(platform, pool, custody, folder, file, count) ==
        Step::kStop) {
      break;
    }
  }
  std::string line = "[+] Caché local: " + std::to_string(count.sent) +
                     " informe(s) pendiente(s) enviado(s) a la base de datos";
  if (count.already_stored > 0) {
    line += ", " + std::to_string(count.already_stored) + " ya guardado(s)";
  }
  platform.console.out(line + ".");
  return count;
}

}  // namespace quilmor
