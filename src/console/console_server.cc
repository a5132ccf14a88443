#include "console/console_server.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "console/cookie.h"
#include "console/csrf.h"
#include "console/login.h"
#include "console/login_throttle.h"
#include "console/random_token.h"
#include "console/request_log.h"
#include "console/server_pages.h"
#include "console/static_files.h"

namespace quilmor::console {
namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

// A few threads: each open connection holds one, and the console must stay
// small (every session is a database connection of its own).
constexpr std::size_t kThreads = 6;
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
constexpr std::time_t kReadTimeoutSeconds = 10;
constexpr std::time_t kWriteTimeoutSeconds = 30;
constexpr std::time_t kKeepAliveSeconds = 5;
constexpr std::size_t kKeepAliveRequests = 100;
constexpr auto kSweepInterval = std::chrono::seconds(30);

// What the log line of the request being served needs, kept by the thread
// that serves it from the routing to the log.
struct Served {
  std::chrono::steady_clock::time_point start;
  std::string account;
  bool started = false;
};
thread_local Served served;

void html(Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "text/html; charset=utf-8");
}

void redirect(Response& res, const char* to) {
  res.status = 303;
  res.set_header("Location", to);
}

// Whether the POST carries the session's form token; otherwise answers 403
// "Falta el código del formulario o no es válido; " + `outcome`.
bool form_token_valid(const Request& req, const Session& session, Response& res,
                      std::string_view outcome) {
  if (csrf_token_matches(req.get_param_value(std::string(kCsrfField).c_str()),
                         session.csrf)) {
    return true;
  }
  html(res, 403,
       message_page("Petición rechazada",
                    "Falta el código del formulario o no es válido; " +
                        std::string(outcome)));
  return false;
}

// The host of a Host header without its port: "[::1]:8443" is "::1",
// "consola:8443" is "consola"; a header of another form is kept whole (and
// then matches no name).
std::string_view host_without_port(std::string_view header) {
  if (header.starts_with("[")) {
    const std::size_t close = header.find(']');
    if (close == std::string_view::npos) return header;
    return header.substr(1, close - 1);
  }
  const std::size_t colon = header.find(':');
  if (colon != std::string_view::npos && colon == header.rfind(':')) {
    return header.substr(0, colon);
  }
  return header;
}

// Whether `origin` is the console as it serves: its scheme, one of its
// names and the port it listens on (none written when it is the scheme's
// default, as a browser sends it). An absent Origin, or "null", is not.
bool from_console(std::string_view origin, const ConsoleSettings& settings,
                  int port) {
  const std::string_view scheme = settings.tls() ? "https://" : "http://";
  if (!origin.starts_with(scheme)) return false;
  std::string_view rest = origin.substr(scheme.size());
  std::string_view host;
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? "" : rest.substr(colon);
  }
  const std::string own_port = ":" + std::to_string(port);
  const bool default_port = port == (settings.tls() ? 443 : 80);
  const bool port_matches = rest == own_port || (rest.empty() && default_port);
  return !host.empty() && port_matches && settings.answers_to(host);
}

RequestParams params_of(const Request& req) {
  RequestParams params;
  for (const auto& [name, value] : req.params) params.emplace(name, value);
  return params;
}

}  // namespace

struct ConsoleServer::State {
  State(ConsoleSettings s, ServerParts p)
      : settings(std::move(s)),
        parts(std::move(p)),
        log(parts.log_folder, parts.err),
        throttle(parts.clock),
        tokens(parts.clock),
        sessions(parts.clock, settings.session_idle, settings.session_max),
        login(settings.db, parts.sockets, throttle, log,
              parts.database_answers) {}

  void configure();
  HandlerResponse route(const Request& req, Response& res);
  void serve_page(const PageRoute& page, const Request& req, Response& res);
  void post_login(const Request& req, Response& res);
  void post_logout(const Request& req, Response& res);
  void post_action(const ActionRoute& action, const Request& req,
                   Response& res);
  std::shared_ptr<Session> session_of(const Request& req);
  void set_session_cookie(Response& res, const std::string& id);
  void sweep_until_stopped();

  ConsoleSettings settings;
  ServerParts parts;
  RequestLog log;
  LoginThrottle throttle;
  LoginTokens tokens;
  SessionStore sessions;
  Login login;
  std::unique_ptr<httplib::Server> server;
  int port = 0;
  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  // Set once run() no longer listens (or never will): until then a stop
  // must reach the listening loop, which may not have started yet.
  std::atomic<bool> listen_done{false};
  bool run_started = false;  // under stop_mutex
};

ConsoleServer::ConsoleServer(ConsoleSettings settings, ServerParts parts)
    : state_(std::make_unique<State>(std::move(settings), std::move(parts))) {}

ConsoleServer::~ConsoleServer() {
  stop();
  state_->sessions.end_all();
}

SessionStore& ConsoleServer::sessions() { return state_->sessions; }

int ConsoleServer::port() const { return state_->port; }

Status ConsoleServer::bind() {
  State& s = *state_;
  if (s.settings.tls()) {
    const std::string cert = *s.settings.tls_cert;
    const std::string key = *s.settings.tls_key;
    s.server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
      // TLS 1.2 and 1.3 only, OpenSSL's default (strong) ciphers, no
      // compression or renegotiation.
      SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION |
                                    SSL_OP_NO_RENEGOTIATION |
                                    SSL_OP_CIPHER_SERVER_PREFERENCE);
      return SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
             SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) ==
                 1 &&
             SSL_CTX_check_private_key(&ctx) == 1;
    });
    if (!s.server->is_valid()) {
      return Error{ErrorKind::kInvalid,
                   "No se pudo cargar el certificado o la clave de TLS "
                   "(CONSOLE_TLS_CERT " +
                       cert + ", CONSOLE_TLS_KEY " + key +
                       "): deben ser PEM y corresponderse."};
    }
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  s.configure();
  // The library's own options add SO_REUSEPORT, with which a second
  // console on this address would bind too and the kernel would hand it a
  // share of the connections, passwords included. SO_REUSEADDR alone lets
  // a restart bind while the last run's closed connections wait out their
  // TIME_WAIT, and still refuses an address someone listens on.
  s.server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  const std::string& host = s.settings.listen_host;
  errno = 0;
  if (s.settings.listen_port == 0) {
    s.port = s.server->bind_to_any_port(host);
  } else if (s.server->bind_to_port(host, s.settings.listen_port)) {
    s.port = s.settings.listen_port;
  }
  // The library returns no reason; the failed bind's errno is the last the
  // library leaves (it only closes the socket after it).
  if (s.port <= 0 && errno == EADDRINUSE) {
    return Error{ErrorKind::kAlreadyExists,
                 "No se pudo escuchar en " + s.settings.address_text() +
                     " (CONSOLE_LISTEN): otro proceso ya escucha en esa "
                     "dirección. La consola no arranca."};
  }
  if (s.port <= 0) {
    return Error{ErrorKind::kIo, "No se pudo escuchar en " +
                                     s.settings.address_text() +
                                     " (CONSOLE_LISTEN): la dirección no es de "
                                     "este equipo o el puerto está en uso."};
  }
  return {};
}

void ConsoleServer::run() {
  State& s = *state_;
  std::thread sweeper([&] { s.sweep_until_stopped(); });
  s.log.note("Consola en " + s.settings.address_text());
  bool stopped_early;
  {
    const std::lock_guard lock(s.stop_mutex);
    s.run_started = true;
    stopped_early = s.stopping;
  }
  if (!stopped_early) s.server->listen_after_bind();
  s.listen_done = true;
  stop();
  sweeper.join();
  s.sessions.end_all();
  s.log.note("Consola detenida.");
}

void ConsoleServer::stop() {
  State& s = *state_;
  bool listening_or_about_to;
  {
    const std::lock_guard lock(s.stop_mutex);
    s.stopping = true;
    listening_or_about_to = s.run_started;
  }
  s.stop_signal.notify_all();
  // Before run() a stop needs no more: run() sees `stopping` and does not
  // listen.
  if (!s.server || !listening_or_about_to) return;
  // The server ignores a stop that comes before its loop runs; a signal
  // right after "Consola en" can. So ask again until run() is past it.
  while (!s.listen_done) {
    if (s.server->is_running()) s.server->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ConsoleServer::State::sweep_until_stopped() {
  std::unique_lock lock(stop_mutex);
  while (
      !stop_signal.wait_for(lock, kSweepInterval, [&] { return stopping; })) {
    lock.unlock();
    sessions.sweep();
    lock.lock();
  }
}

void ConsoleServer::State::configure() {
  server->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server->set_payload_max_length(kMaxBodyBytes);
  server->set_read_timeout(kReadTimeoutSeconds, 0);
  server->set_write_timeout(kWriteTimeoutSeconds, 0);
  server->set_keep_alive_timeout(kKeepAliveSeconds);
  server->set_keep_alive_max_count(kKeepAliveRequests);

  httplib::Headers headers = {
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"X-Content-Type-Options", "nosniff"},
      // same-origin, not no-referrer: under no-referrer a browser sends
      // "Origin: null" with the console's own forms, and the Origin check
      // of every POST would refuse them all.
      {"Referrer-Policy", "same-origin"},
      {"X-Frame-Options", "DENY"},
  };
  if (settings.tls()) {
    headers.emplace("Strict-Transport-Security", "max-age=31536000");
  }
  server->set_default_headers(headers);

  server->set_pre_routing_handler(
      [this](const Request& req, Response& res) { return route(req, res); });
  server->Post("/entrar", [this](const Request& req, Response& res) {
    post_login(req, res);
  });
  server->Post("/salir", [this](const Request& req, Response& res) {
    post_logout(req, res);
  });
  for (const ActionRoute& action : parts.actions) {
    server->Post(action.path,
                 [this, &action](const Request& req, Response& res) {
                   post_action(action, req, res);
                 });
  }
  server->Post(".*", [](const Request&, Response& res) {
    html(
        res, 404,
        message_page("Página no encontrada", "La dirección pedida no existe."));
  });
  server->set_error_handler([](const Request&, Response& res) {
    if (!res.body.empty()) return;
    res.set_header("Cache-Control", "no-store");
    html(res, res.status,
         message_page("Petición no válida",
                      "La consola no pudo atender esta petición."));
  });
  server->set_exception_handler(
      [this](const Request&, Response& res, std::exception_ptr error) {
        std::string what = "desconocida";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        log.note("[!] Error al atender una petición: " + what);
        html(res, 500,
             message_page("Error interno",
                          "La consola no pudo completar la página."));
      });
  server->set_logger([this](const Request& req, const Response& res) {
    std::uint64_t ms = 0;
    if (served.started) {
      ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - served.start)
              .count());
    }
    log.request({served.account, req.remote_addr, req.method, req.path,
                 res.status, ms});
    served = Served{};
  });
}

std::shared_ptr<Session> ConsoleServer::State::session_of(const Request& req) {
  const std::string id =
      cookie_value(req.get_header_value("Cookie"), kSessionCookie);
  if (id.empty()) return nullptr;
  return sessions.find(id);
}

void ConsoleServer::State::set_session_cookie(Response& res,
                                              const std::string& id) {
  res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + id +
                                   "; Path=/; Secure; HttpOnly; "
                                   "SameSite=Strict");
}

HandlerResponse ConsoleServer::State::route(const Request& req, Response& res) {
  served = Served{std::chrono::steady_clock::now(), "", true};
  res.set_header("Cache-Control", "no-store");
  const std::string& path = req.path;
  // Before any route: a name the console does not answer to is a page of
  // another site pointed at this address (DNS rebinding), or a mistake.
  if (!settings.answers_to(host_without_port(req.get_header_value("Host")))) {
    html(res, 421,
         message_page("Nombre no reconocido",
                      "La consola no atiende a ese nombre. Use una de las "
                      "direcciones de CONSOLE_HOSTS."));
    return HandlerResponse::Handled;
  }
  if (req.method == "POST") {
    // Before the body is read: a form of another site changes nothing.
    if (!from_console(req.get_header_value("Origin"), settings, port)) {
      html(res, 403,
           message_page("Petición rechazada",
                        "La petición no viene de la consola."));
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, POST");
    html(res, 405,
         message_page("Método no admitido",
                      "La consola no atiende este método."));
    return HandlerResponse::Handled;
  }
  if (path == "/salud") {
    const bool up = parts.database_answers();
    res.status = up ? 200 : 503;
    res.set_content(up ? "ok\n" : "la base de datos no responde\n",
                    "text/plain; charset=utf-8");
    return HandlerResponse::Handled;
  }
  if (const StaticFile* file = find_static_file(path)) {
    res.headers.erase("Cache-Control");
    res.set_header("Cache-Control", "public, max-age=86400");
    res.set_content(std::string(file->body), std::string(file->content_type));
    return HandlerResponse::Handled;
  }
  if (path == "/entrar") {
    html(res, 200, login_page(tokens.issue(), ""));
    return HandlerResponse::Handled;
  }
  if (path == "/") {
    redirect(res, session_of(req) ? "/panel" : "/entrar");
    return HandlerResponse::Handled;
  }
  for (const PageRoute& page : parts.pages) {
    if (page.path == path) {
      serve_page(page, req, res);
      return HandlerResponse::Handled;
    }
  }
  html(res, 404,
       message_page("Página no encontrada", "La dirección pedida no existe."));
  return HandlerResponse::Handled;
}

void ConsoleServer::State::serve_page(const PageRoute& page, const Request& req,
                                      Response& res) {
  const std::shared_ptr<Session> session = session_of(req);
  if (!session) return redirect(res, "/entrar");
  auto lock = std::make_shared<std::unique_lock<std::mutex>>(session->use);
  // A connection the server lost (it restarted, or cut it) ends the
  // session: the user logs in again.
  if (!session->db || !session->db->first_row("SELECT 1", {})) {
    lock->unlock();
    sessions.end(session->id);
    return redirect(res, "/entrar");
  }
  served.account = session->account;
  const RequestParams params = params_of(req);
  const std::string notice = std::move(session->notice);
  session->notice.clear();
  const PageRequest request{
      *session->db, session->account,     session->csrf,   req.path,
      params,       settings.silent_days, req.remote_addr, notice};
  Reply reply = page.handler(request);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!reply.stream) {
    res.set_content(std::move(reply.body), reply.content_type);
    return;
  }
  // The stream runs after this returns, in this thread, while the
  // session's connection stays held for it; the releaser lets it go.
  auto stream =
      std::make_shared<decltype(reply.stream)>(std::move(reply.stream));
  res.set_chunked_content_provider(
      reply.content_type,
      [stream, session](std::size_t, httplib::DataSink& sink) {
        (*stream)([&](std::string_view piece) {
          return piece.empty() || sink.write(piece.data(), piece.size());
        });
        sink.done();
        return true;
      },
      [lock](bool) { lock->unlock(); });
}

void ConsoleServer::State::post_login(const Request& req, Response& res) {
  if (!tokens.valid(req.get_param_value(std::string(kCsrfField).c_str()))) {
    html(res, 403,
         login_page(tokens.issue(),
                    "El formulario caducó. Vuelva a escribir sus datos."));
    return;
  }
  const std::string account = req.get_param_value("usuario");
  std::string password = req.get_param_value("contrasena");
  // The request's own copies of the password go too.
  auto& mutable_req = const_cast<Request&>(req);
  for (auto& [name, value] : mutable_req.params) {
    if (name == "contrasena") wipe(value);
  }
  wipe(mutable_req.body);
  LoginOutcome outcome = login.attempt(account, password, req.remote_addr);
  switch (outcome.kind) {
    case LoginOutcome::kOpened: {
      // A session cookie sent along (an older session) ends: the new one
      // has a new id.
      if (const std::string old =
              cookie_value(req.get_header_value("Cookie"), kSessionCookie);
          !old.empty()) {
        sessions.end(old);
      }
      const auto session = sessions.create(account, std::move(outcome.db));
      served.account = account;
      set_session_cookie(res, session->id);
      return redirect(res, "/panel");
    }
    case LoginOutcome::kThrottled:
      return html(
          res, 429,
          login_page(tokens.issue(), throttled_message(outcome.wait_ms)));
    case LoginOutcome::kDatabaseDown:
      return html(res, 503, login_page(tokens.issue(), kDatabaseDown));
    case LoginOutcome::kRefused:
      return html(res, 401, login_page(tokens.issue(), kLoginRefused));
    case LoginOutcome::kNoRole:
      return html(res, 403, login_page(tokens.issue(), kNoConsoleRole));
  }
}

void ConsoleServer::State::post_action(const ActionRoute& action,
                                       const Request& req, Response& res) {
  const std::shared_ptr<Session> session = session_of(req);
  if (!session) return redirect(res, "/entrar");
  if (!form_token_valid(req, *session, res, "no se cambió nada.")) return;
  std::unique_lock lock(session->use);
  if (!session->db || !session->db->first_row("SELECT 1", {})) {
    lock.unlock();
    sessions.end(session->id);
    return redirect(res, "/entrar");
  }
  served.account = session->account;
  RequestParams params = params_of(req);
  PageRequest request{*session->db,   session->account, session->csrf,
                      req.path,       params,           settings.silent_days,
                      req.remote_addr};
  request.confirm_password = [&](std::string& password) {
    return login.confirm(session->account, password, req.remote_addr);
  };
  Reply reply = action.handler(request);
  // The secrets a form carried (a password asked again, a custody key)
  // leave memory with the request.
  auto& mutable_req = const_cast<Request&>(req);
  auto wipe_secrets = [](auto& all) {
    for (auto& [name, value] : all) {
      if (name == "contrasena" || name == "clave_custodia") wipe(value);
    }
  };
  wipe_secrets(params);
  wipe_secrets(mutable_req.params);
  wipe(mutable_req.body);
  if (!reply.notice.empty()) session->notice = std::move(reply.notice);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!reply.body.empty()) {
    res.set_content(std::move(reply.body), reply.content_type);
  }
}

void ConsoleServer::State::post_logout(const Request& req, Response& res) {
  const std::shared_ptr<Session> session = session_of(req);
  if (!session) return redirect(res, "/entrar");
  if (!form_token_valid(req, *session, res, "la sesión sigue abierta.")) {
    return;
  }
  served.account = session->account;
  sessions.end(session->id);
  res.set_header("Set-Cookie", std::string(kSessionCookie) +
                                   "=; Path=/; Secure; HttpOnly; "
                                   "SameSite=Strict; Max-Age=0");
  redirect(res, "/entrar");
}

}  // namespace quilmor::console
