#include "cache_send.h"

#include "common/windows_path.h"
#include "report/cache_file.h"
#include "report/report_reader.h"
#include "storage_db/persist_audit.h"

namespace quilmor {
namespace {

enum class Step { kNext, kStop };

const std::string kTag = "[!] Caché local: ";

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
  auto text = platform.fs.read_own_file(*claimed);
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
  (void)requeue_stale_claims(platform.fs, folder,
                             platform.clock.now_utc().seconds);
  auto queue = list_cache_queue(platform.fs, folder);
  if (!queue || queue->empty()) return count;
  // Files are about to be trusted from this folder.
  folders.check(folder);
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
