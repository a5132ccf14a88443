// The notifier's two ways out, both through libcurl: a mail over SMTP with
// STARTTLS required, and a JSON POST to a webhook. Each waits at most the
// connect and total limits below, and gives up at once when `stop` turns
// true. Neither logs anything; a failure's text names the step and the
// server's answer, never a password or the webhook's address (which may
// carry a token).
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quilmor::console {

struct SendLimits {
  std::chrono::seconds connect{10};
  std::chrono::seconds total{60};
};

// How a send ended. A failure after the whole message was handed over (no
// answer within the limit, the connection cut, a refusal after the data)
// may have reached the receiver anyway: sending it again may deliver it
// twice, so the caller bounds such tries.
struct SendOutcome {
  Status status = Status::Ok();
  bool data_sent = false;  // the whole message left before the failure
};

struct SmtpRequest {
  std::string host;
  std::uint16_t port = 587;
  std::string user;      // empty: no AUTH
  std::string password;  // secret
  std::string from;
  std::vector<std::string> to;
  std::optional<std::string> ca_file;
  std::string message;  // headers and body, CRLF line ends
};

// Sends the message; ok once the server accepted it (250 after DATA).
// The connection must turn to TLS with STARTTLS and the server's
// certificate must chain to the authority (ca_file, or the system's) and
// name the host; otherwise nothing is sent.
SendOutcome send_mail(const SmtpRequest& request, const SendLimits& limits,
                      const std::atomic<bool>& stop);

struct WebhookRequest {
  std::string url;  // https, or http on the loopback interface
  std::optional<std::string> ca_file;
  std::string body;  // JSON
  // The batch's id as the Idempotency-Key header (empty: none), so a
  // receiver may drop a repeat.
  std::string idempotency_key;
};

// POSTs the body as application/json; ok on a 2xx answer. Redirects are
// not followed.
SendOutcome post_webhook(const WebhookRequest& request,
                         const SendLimits& limits,
                         const std::atomic<bool>& stop);

}  // namespace quilmor::console
