#!/usr/bin/python3
"""A real SMTP server on loopback for the mail sender's tests and benchmark (aiosmtpd, Debian's).

Listeners, each on a free port of 127.0.0.1, written as "name port" lines to DIR/ports.txt once
all of them are up:
  starttls  offers STARTTLS with the trusted certificate, requires it, then asks for a log-in
  plain     no STARTTLS at all, asks for a log-in (in the clear)
  smtps     TLS from the first byte with the trusted certificate, asks for a log-in
  rogue     offers STARTTLS, but with a certificate no trusted authority signed
  stall     sends its greeting and then never answers again
  closed    a port on which nothing listens

Every accepted mail goes to DIR/mail/<n>/ as files the tests read without a MIME parser of their
own: raw.eml, listener, tls, auth_user, mail_from, rcpt_tos, headers (names in order), subject,
from, to, date, message_id, mime_version, structure (content types of the top level), body
(decoded text), part-<i>.name / part-<i>.type / part-<i>.bin for each attachment.
Commands of interest are appended to DIR/events.log as "listener COMMAND" lines. Recipients that
start with "refused" are refused with 550; the log-in "echo@kestrova.test" is refused with a reply
that repeats the password it was given, as a careless server might.

With --bench nothing is saved or parsed: the mail's size goes to DIR/events.log.
"""

import argparse
import asyncio
import base64
import email
import email.policy
import os
import signal
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def append(path, line):
    with open(path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def write(path, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, **({} if isinstance(data, bytes) else {"encoding": "utf-8", "newline": ""})) as f:
        f.write(data)


class Handler:
    def __init__(self, name, args):
        self.name = name
        self.args = args
        self.events = os.path.join(args.dir, "events.log")

    def event(self, text):
        append(self.events, f"{self.name} {text}")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.event("EHLO")
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.event("MAIL")
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.event("RCPT")
        if address.lower().startswith("refused"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        self.event(f"DATA {len(raw)}")
        if self.args.bench:
            return "250 OK"
        base = os.path.join(self.args.dir, "mail")
        os.makedirs(base, exist_ok=True)
        n = 1
        while True:
            target = os.path.join(base, str(n))
            try:
                os.mkdir(target + ".tmp")
                break
            except FileExistsError:
                n += 1
        tmp = target + ".tmp"
        save(tmp, raw, self.name, session, envelope)
        os.rename(tmp, target)
        return "250 OK queued"


def save(folder, raw, listener, session, envelope):
    def put(name, data):
        write(os.path.join(folder, name), data)

    put("raw.eml", raw)
    put("listener", listener)
    put("tls", "yes" if (listener in ("smtps",) or session.ssl is not None) else "no")
    login = getattr(session.auth_data, "login", None)
    put("auth_user", login.decode("utf-8", "replace") if login else "")
    put("mail_from", envelope.mail_from or "")
    put("rcpt_tos", "\n".join(envelope.rcpt_tos))
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    put("headers", "\n".join(msg.keys()))
    for name, header in (("subject", "Subject"), ("from", "From"), ("to", "To"), ("date", "Date"),
                         ("message_id", "Message-ID"), ("mime_version", "MIME-Version")):
        value = msg.get(header)
        if value is not None:
            put(name, str(value))
    children = msg.get_payload() if msg.is_multipart() else [msg]
    put("structure", "\n".join([msg.get_content_type()] + [c.get_content_type() for c in children]))
    index = 0
    for child in children:
        if child.get_content_disposition() == "attachment":
            index += 1
            put(f"part-{index}.name", child.get_filename() or "")
            put(f"part-{index}.type", child.get_content_type())
            put(f"part-{index}.bin", child.get_payload(decode=True) or b"")
        elif child.get_content_type() == "text/plain" and not os.path.exists(os.path.join(folder, "body")):
            put("body", child.get_content())


class Authenticator:
    def __init__(self, handler, user, password):
        self.handler = handler
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        self.handler.event(f"AUTH {mechanism}")
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == self.user and auth_data.password == self.password
        if not ok and isinstance(auth_data, LoginPassword) and auth_data.login == b"echo@kestrova.test":
            # A careless server that repeats the credentials in its refusal.
            pw = auth_data.password
            shown = pw.decode("utf-8", "replace") + " " + base64.b64encode(pw).decode()
            return AuthResult(success=False, handled=False, message=f"535 5.7.8 Bad password {shown}")
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


def context(cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx


async def stall(reader, writer):
    writer.write(b"220 localhost ESMTP ready\r\n")
    await writer.drain()
    try:
        while await reader.read(65536):
            pass  # swallow everything, answer nothing
    finally:
        writer.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


async def main(args):
    loop = asyncio.get_running_loop()
    good = context(args.cert, args.key)
    rogue = context(args.rogue_cert, args.rogue_key)
    limit = None if args.bench else 64 * 1024 * 1024
    # Under Wine a 20 MB upload can take minutes; the server must not give up on it half way.
    idle = 900 if args.bench else 120
    ports = {}

    def smtp(name, **kw):
        handler = Handler(name, args)
        auth = Authenticator(handler, args.user, args.password)
        return lambda: SMTP(handler, hostname="localhost", data_size_limit=limit, authenticator=auth,
                            auth_required=True, loop=loop, timeout=idle, **kw)

    servers = [
        ("starttls", await loop.create_server(smtp("starttls", tls_context=good, require_starttls=True), "127.0.0.1", 0)),
        ("plain", await loop.create_server(smtp("plain", auth_require_tls=False), "127.0.0.1", 0)),
        ("smtps", await loop.create_server(smtp("smtps", auth_require_tls=False), "127.0.0.1", 0, ssl=good)),
        ("rogue", await loop.create_server(smtp("rogue", tls_context=rogue, require_starttls=True), "127.0.0.1", 0)),
        ("stall", await asyncio.start_server(stall, "127.0.0.1", 0)),
    ]
    for name, server in servers:
        ports[name] = server.sockets[0].getsockname()[1]
    ports["closed"] = free_port()
    tmp = os.path.join(args.dir, "ports.txt.tmp")
    write(tmp, "".join(f"{k} {v}\n" for k, v in ports.items()))
    os.rename(tmp, os.path.join(args.dir, "ports.txt"))

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    try:
        await asyncio.wait_for(stop.wait(), timeout=args.lifetime)
    except asyncio.TimeoutError:
        print("smtp_test_server: lifetime over, stopping", file=sys.stderr)
    for _, server in servers:
        server.close()


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--rogue-cert", required=True)
    p.add_argument("--rogue-key", required=True)
    p.add_argument("--user", default="fax@kestrova.test")
    p.add_argument("--password", required=True)
    p.add_argument("--lifetime", type=float, default=1200)
    p.add_argument("--bench", action="store_true")
    args = p.parse_args()
    asyncio.run(main(args))
