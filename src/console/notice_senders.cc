#include "console/notice_senders.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace quilmor::console {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* list = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Easy() {
    curl_slist_free_all(list);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

struct Upload {
  const std::string* text;
  std::size_t sent = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count,
                        void* data) {
  auto* upload = static_cast<Upload*>(data);
  const std::size_t room = size * count;
  const std::size_t left = upload->text->size() - upload->sent;
  const std::size_t n = left < room ? left : room;
  std::memcpy(buffer, upload->text->data() + upload->sent, n);
  upload->sent += n;
  return n;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// The stop flag and the send's own deadline. libcurl's total limit ends the
// transfer, but a mail connection is then closed with a QUIT whose answer
// libcurl waits for under its own, longer limit (two minutes: a server that
// answers late would hold the channel once more). libcurl calls this also
// during that wait, so the deadline holds for the whole send.
struct Watch {
  const std::atomic<bool>* stop;
  std::chrono::steady_clock::time_point deadline;
  bool expired = false;
};

int progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->stop->load()) return 1;
  if (std::chrono::steady_clock::now() >= watch->deadline) {
    watch->expired = true;
    return 1;
  }
  return 0;
}

// A send cut at its deadline (by libcurl's limit or the watch's) in the
// notifier's words; nullopt for any other failure, and for a connection
// that timed out, which libcurl's own text names well.
std::optional<std::string> late(const Watch& watch, const SendLimits& limits,
                                CURLcode code, bool data_sent) {
  const std::string limit =
      "dentro del límite de " + std::to_string(limits.total.count()) + " s";
  if (code == CURLE_ABORTED_BY_CALLBACK && !watch.expired) return std::nullopt;
  if (code != CURLE_OPERATION_TIMEDOUT && code != CURLE_ABORTED_BY_CALLBACK) {
    return std::nullopt;
  }
  if (data_sent) return "sin respuesta " + limit;
  if (code == CURLE_ABORTED_BY_CALLBACK) return "el envío no terminó " + limit;
  return std::nullopt;
}

// What every transfer shares: the limits, the stop flag, no signals (the
// notifier runs on a thread of its own), the authority.
void common_options(Easy& easy, const SendLimits& limits, Watch& watch,
                    const std::optional<std::string>& ca_file) {
  CURL* h = easy.handle;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.error);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits.connect.count() * 1000));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(limits.total.count() * 1000));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
  // The connection ends with the transfer, under the watch above: one
  // kept for reuse would be closed (and its QUIT answer awaited) when the
  // handle is freed, with no limit of ours.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                   static_cast<long>(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  if (ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());
}

Error failure(const char* what, const Easy& easy, CURLcode code) {
  std::string detail = easy.error[0] != '\0' ? std::string(easy.error)
                                             : curl_easy_strerror(code);
  return Error{ErrorKind::kIo, std::string(what) + ": " + detail};
}

}  // namespace

SendOutcome send_mail(const SmtpRequest& request, const SendLimits& limits,
                      const std::atomic<bool>& stop) {
  global_init();
  Easy easy;
  if (easy.handle == nullptr) {
    return {Error{ErrorKind::kIo, "el correo: libcurl no se pudo iniciar"}};
  }
  CURL* h = easy.handle;
  const bool v6 = request.host.find(':') != std::string::npos;
  const std::string url = "smtp://" + std::string(v6 ? "[" : "") +
                          request.host + (v6 ? "]" : "") + ":" +
                          std::to_string(request.port) + "/quilmor";
  Watch watch{&stop, Clock::now() + limits.total};
  common_options(easy, limits, watch, request.ca_file);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!request.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
  }
  const std::string from = "<" + request.from + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  for (const std::string& address : request.to) {
    const std::string rcpt = "<" + address + ">";
    easy.list = curl_slist_append(easy.list, rcpt.c_str());
  }
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, easy.list);
  Upload upload{&request.message};
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.message.size()));
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // The read callback gave away the last byte: only the server's answer
    // to the message was missing.
    const bool data_sent = upload.sent == request.message.size();
    if (const auto text = late(watch, limits, code, data_sent)) {
      return {Error{ErrorKind::kIo, "el correo: " + *text}, data_sent};
    }
    return {failure("el correo", easy, code), data_sent};
  }
  return {};
}

SendOutcome post_webhook(const WebhookRequest& request,
                         const SendLimits& limits,
                         const std::atomic<bool>& stop) {
  global_init();
  Easy easy;
  if (easy.handle == nullptr) {
    return {Error{ErrorKind::kIo, "el webhook: libcurl no se pudo iniciar"}};
  }
  CURL* h = easy.handle;
  Watch watch{&stop, Clock::now() + limits.total};
  common_options(easy, limits, watch, request.ca_file);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  easy.list = curl_slist_append(
      easy.list, "Content-Type: application/json; charset=utf-8");
  easy.list = curl_slist_append(easy.list, "User-Agent: quilmor-console");
  if (!request.idempotency_key.empty()) {
    const std::string key = "Idempotency-Key: " + request.idempotency_key;
    easy.list = curl_slist_append(easy.list, key.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.list);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode code = curl_easy_perform(h);
  curl_off_t uploaded = 0;
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  const bool data_sent =
      !request.body.empty() &&
      uploaded >= static_cast<curl_off_t>(request.body.size());
  if (code != CURLE_OK) {
    // The address is left out of the text: it may carry the hook's token.
    return {Error{ErrorKind::kIo,
                  "el webhook: " + late(watch, limits, code, data_sent)
                                       .value_or(curl_easy_strerror(code))},
            data_sent};
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    return {
        Error{ErrorKind::kIo, "el webhook respondió " + std::to_string(status)},
        true};
  }
  return {};
}

}  // namespace quilmor::console
