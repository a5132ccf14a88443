#include "cache_send.h"

#include "common/windows_path.h"
#include "report/cache_file.h"
#include "report/report_reader.h"
#include "storage_db/persist_audit.h"

namespace quilmor {
namespace {

enum class Step { kNext, kStop };

const std::string kTag = "[!] Caché local: ";

// A cached report goes to the server as one statement, whose payload must
// fit the server's max_allowed_packet (16 MiB as MariaDB is installed); the
// file holds the same report indented, a few times that at most. A file
// past this bound is no report the agent wrote and is not read into memory.
constexpr std::uint64_t kCacheFileBytes = 64u << 20;

// Puts a claimed file that was not sent back in the queue and says where it
// is now.
void put_back(Platform& platform, const std::string& folder,
              const std::string& claimed, const CachedFile& file,
              const std::string& why) {
  const Status released =
      release_cache_file(platform.fs, folder, claimed, file);
  // A claim that cannot go back now does so as a stale claim later.
  platform.console.err(kTag + why + (released ? "; queda en la cola para la "
                                                "próxima ejecución."
                                              : "; queda en " + claimed +
                                                    " hasta que vuelva a la "
                                                    "cola."));
}

Step send_one(Platform& platform, DbPool& pool, const Custody& custody,
              OwnFolders& folders, const std::string& folder,
              const CachedFile& file, CacheSendCount& count) {
  Console& console = platform.console;
  if (file.link) {
    console.err(kTag + file.name +
                " es un enlace, no un archivo; se deja sin leer.");
    ++count.passed_over;
    return Step::kNext;
  }
  auto claimed = claim_cache_file(platform.fs, folders, folder, file,
                                  platform.clock.now_utc().seconds);
  if (!claimed) {
    // Gone from the queue: another run took it first, it is not ours to
    // send. Still there: it is passed over, and said so.
    const auto still = platform.fs.examine_entry(join_path(folder, file.name));
    if (!still && still.error().kind == ErrorKind::kNotFound) {
      return Step::kNext;
    }
    console.err(kTag + "no se pudo reservar " + file.name +
                " para enviarlo (" + claimed.error().message +
                "); queda en la cola.");
    ++count.passed_over;
    return Step::kNext;
  }

  // Only a regular file is read; whatever cannot be read now may be read
  // by a later run.
  auto text = platform.fs.read_own_file(*claimed, kCacheFileBytes);
  if (!text) {
    put_back(platform, folder, *claimed, file,
             "no se pudo leer " + file.name + " (" + text.error().message +
                 ")");
    ++count.passed_over;
    return Step::kNext;
  }
  auto report = report_from_json(*text);
  if (!report) {
    const auto moved = settle_cache_file(platform.fs, folders, folder,
                                         *claimed, file, kRejectedFolder);
    console.err(kTag + file.name + " no es un informe válido (" +
                report.error().message + "); apartado en " +
                (moved ? *moved : *claimed));
    ++count.rejected;
    return Step::kNext;
  }

  auto stored = persist_cached_audit(pool, report.value(), custody, console);
  if (!stored) {
    (void)release_cache_file(platform.fs, folder, *claimed, file);
    console.err("[X] Error al enviar la caché local " + file.name + ": " +
                stored.error().message);
    count.stopped = true;
    return Step::kStop;
  }
  if (stored->outcome == CachedOutcome::kRefused) {
    // Sent again it would be refused again, and every later file would
    // wait behind it.
    const auto moved = settle_cache_file(platform.fs, folders, folder,
                                         *claimed, file, kRejectedFolder);
    console.err(kTag + "la base de datos rechazó " + file.name + " (" +
                stored->refusal + "); apartado en " +
                (moved ? *moved : *claimed));
    ++count.rejected;
    return Step::kNext;
  }
  // Stored: a failed move leaves it in "sending", never back in the queue.
  (void)settle_cache_file(platform.fs, folders, folder, *claimed, file,
                          kSentFolder);
  if (stored->outcome == CachedOutcome::kStored) {
    ++count.sent;
  } else {
    ++count.already_stored;
  }
  return Step::kNext;
}

}  // namespace

CacheSendCount send_cached_reports(Platform& platform, DbPool& pool,
                                   const Custody& custody,
                                   OwnFolders& folders) {
  CacheSendCount count;
  if (platform.env.get("CACHE_SEND") == "0") return count;
  const std::string folder = cache_folder(platform.env);
  // Files are about to be trusted from this folder and its claims: from a
  // folder others could have written nothing is sent (a planted file would
  // be stored as any machine its planter names). One that was not the
  // agent's own has been moved aside, and what was in it with it.
  if (const Status own = folders.create(join_path(folder, kSendingFolder));
      !own) {
    platform.console.err(kTag + "no se envía nada: " + own.error().message +
                         ".");
    return count;
  }
  (void)requeue_stale_claims(platform.fs, folder,
                             platform.clock.now_utc().seconds);
  auto queue = list_cache_queue(platform.fs, folder);
  if (!queue || queue->empty()) return count;
  for (const CachedFile& file : queue.value()) {
    if (send_one(platform, pool, custody, folders, folder, file, count) ==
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
