#include "console/notice_senders.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace quilmor::console {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

int progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(data)->load() ? 1 : 0;
}

// What every transfer shares: the limits, the stop flag, no signals (the
// notifier runs on a thread of its own), the authority.
void common_options(Easy& easy, const SendLimits& limits,
                    const std::atomic<bool>& stop,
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
  curl_easy_setopt(h, CURLOPT_XFERINFODATA,
                   const_cast<std::atomic<bool>*>(&stop));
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

Status send_mail(const SmtpRequest& request, const SendLimits& limits,
                 const std::atomic<bool>& stop) {
  global_init();
  Easy easy;
  if (easy.handle == nullptr) {
    return Error{ErrorKind::kIo, "el correo: libcurl no se pudo iniciar"};
  }
  CURL* h = easy.handle;
  const bool v6 = request.host.find(':') != std::string::npos;
  const std::string url = "smtp://" + std::string(v6 ? "[" : "") +
                          request.host + (v6 ? "]" : "") + ":" +
                          std::to_string(request.port) + "/quilmor";
  common_options(easy, limits, stop, request.ca_file);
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
  if (code != CURLE_OK) return failure("el correo", easy, code);
  return Status::Ok();
}

Status post_webhook(const WebhookRequest& request, const SendLimits& limits,
                    const std::atomic<bool>& stop) {
  global_init();
  Easy easy;
  if (easy.handle == nullptr) {
    return Error{ErrorKind::kIo, "el webhook: libcurl no se pudo iniciar"};
  }
  CURL* h = easy.handle;
  common_options(easy, limits, stop, request.ca_file);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  easy.list = curl_slist_append(
      easy.list, "Content-Type: application/json; charset=utf-8");
  easy.list = curl_slist_append(easy.list, "User-Agent: quilmor-console");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.list);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // The address is left out of the text: it may carry the hook's token.
    return Error{ErrorKind::kIo,
                 std::string("el webhook: ") + curl_easy_strerror(code)};
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    return Error{ErrorKind::kIo,
                 "el webhook respondió " + std::to_string(status)};
  }
  return Status::Ok();
}

}  // namespace quilmor::console
