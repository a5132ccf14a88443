#!/usr/bin/python3
"""Loopback sinks for the notifier's tests.

An SMTP server (aiosmtpd) that requires STARTTLS before anything else and
AUTH after it, with a certificate of its own for 127.0.0.1, and an HTTP
server that takes POSTs. Every mail and every POST received is appended as
one JSON line to mail.jsonl or webhook.jsonl in the --out folder. Once both
listen, ports.json holds their ports (written whole, then renamed). SIGTERM
stops both. Started again with the same ports, it serves them again.

How they answer is read from behaviour.json in the folder at each mail and
POST (absent: at once), so a test changes it while they run:
  "mail_answer_delay": seconds between taking a mail's data and its 250
  (a server that accepts the message and answers late);
  "hook_trickle": true, the webhook's answer one byte a second; when it is
  complete or the client goes away, a line {"event": "answered" or
  "abandoned"} goes to webhook-answers.jsonl.
Every record carries "seq", the order of all records of both sinks.
"""
import asyncio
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
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

LOCK = threading.Lock()
SEQUENCE = [0]


def append(path, record):
    with LOCK, open(path, "a", encoding="utf-8") as out:
        SEQUENCE[0] += 1
        record["seq"] = SEQUENCE[0]
        out.write(json.dumps(record, ensure_ascii=False) + "\n")


def behaviour(folder):
    try:
        with open(os.path.join(folder, "behaviour.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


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
    def __init__(self, folder):
        self.folder = folder
        self.path = os.path.join(folder, "mail.jsonl")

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
        delay = behaviour(self.folder).get("mail_answer_delay", 0)
        if delay:
            await asyncio.sleep(delay)
        return "250 OK"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        good = (auth_data.login == self.user and
                auth_data.password == self.password)
        return AuthResult(success=good)


def client_gone(connection):
    try:
        return connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def trickle(connection, answer):
    """Sends the answer a byte a second; "answered" or "abandoned"."""
    for i in range(len(answer)):
        try:
            connection.sendall(answer[i:i + 1])
        except OSError:
            return "abandoned"
        for _ in range(20):
            if client_gone(connection):
                return "abandoned"
            time.sleep(0.05)
    return "answered"


def http_handler(folder):
    path = os.path.join(folder, "webhook.jsonl")
    answers = os.path.join(folder, "webhook-answers.jsonl")

    class Hook(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            append(path, {
                "path": self.path,
                "content_type": self.headers.get("Content-Type", ""),
                "idempotency_key": self.headers.get("Idempotency-Key", ""),
                "body": json.loads(body.decode("utf-8")),
            })
            if behaviour(folder).get("hook_trickle"):
                event = trickle(self.connection,
                                b"HTTP/1.1 204 No Content\r\n"
                                b"Content-Length: 0\r\n\r\n")
                append(answers, {"event": event})
                self.close_connection = True
                return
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
        MailSink(args.out), hostname="127.0.0.1",
        port=smtp_port, tls_context=tls, require_starttls=True,
        auth_required=True, auth_require_tls=True,
        authenticator=Authenticator(args.user, args.password))
    mail.start()
    hooks = http.server.ThreadingHTTPServer(
        ("127.0.0.1", http_port),
        http_handler(args.out))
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
