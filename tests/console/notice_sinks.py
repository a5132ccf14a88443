#!/usr/bin/python3
"""Loopback sinks for the notifier's tests.

An SMTP server (aiosmtpd) that requires STARTTLS before anything else and
AUTH after it, with a certificate of its own for 127.0.0.1, and an HTTP
server that takes POSTs. Every mail and every POST received is appended as
one JSON line to mail.jsonl or webhook.jsonl in the --out folder. Once both
listen, ports.json holds their ports (written whole, then renamed). SIGTERM
stops both. Started again with the same ports, it serves them again.
"""
import argparse
import email
import email.policy
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

LOCK = threading.Lock()


def append(path, record):
    with LOCK, open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(record, ensure_ascii=False) + "\n")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def certificate(folder):
    cert = os.path.join(folder, "sink-cert.pem")
    key = os.path.join(folder, "sink-key.pem")
    if not os.path.exists(cert):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", key, "-out", cert, "-days", "2", "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
            check=True, capture_output=True)
    return cert, key


class MailSink:
    def __init__(self, path):
        self.path = path

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        append(self.path, {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "authenticated": bool(session.authenticated),
            "headers": [[name, str(value)] for name, value in message.items()],
            "body": message.get_content(),
            "raw": raw.decode("utf-8", "replace"),
        })
        return "250 OK"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        good = (auth_data.login == self.user and
                auth_data.password == self.password)
        return AuthResult(success=good)


def http_handler(path):
    class Hook(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            append(path, {
                "path": self.path,
                "content_type": self.headers.get("Content-Type", ""),
                "body": json.loads(body.decode("utf-8")),
            })
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    return Hook


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--smtp-port", type=int, default=0)
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()

    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    cert, key = certificate(args.out)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert, key)
    smtp_port = args.smtp_port or free_port()
    http_port = args.http_port or free_port()

    mail = Controller(
        MailSink(os.path.join(args.out, "mail.jsonl")), hostname="127.0.0.1",
        port=smtp_port, tls_context=tls, require_starttls=True,
        auth_required=True, auth_require_tls=True,
        authenticator=Authenticator(args.user, args.password))
    mail.start()
    hooks = http.server.ThreadingHTTPServer(
        ("127.0.0.1", http_port),
        http_handler(os.path.join(args.out, "webhook.jsonl")))
    threading.Thread(target=hooks.serve_forever, daemon=True).start()

    ports = os.path.join(args.out, "ports.json")
    with open(ports + ".tmp", "w", encoding="utf-8") as out:
        json.dump({"smtp": smtp_port, "http": http_port}, out)
    os.rename(ports + ".tmp", ports)

    signal.sigwait({signal.SIGTERM})
    hooks.shutdown()
    hooks.server_close()
    mail.stop()
    os.remove(ports)


if __name__ == "__main__":
    main()
