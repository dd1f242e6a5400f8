#!/usr/bin/python3
"""A real SMTP server on loopback for the mail sender's tests and benchmark (aiosmtpd, Debian's),
with an OAuth token endpoint beside it.

Listeners, each on a free port of 127.0.0.1, written as "name port" lines to DIR/ports.txt once
all of them are up:
  starttls   offers STARTTLS with the trusted certificate, requires it, then asks for a log-in
  plain      no STARTTLS at all, asks for a log-in (in the clear)
  smtps      TLS from the first byte with the trusted certificate, asks for a log-in
  rogue      offers STARTTLS, but with a certificate no trusted authority signed
  named      like starttls, but its certificate (of the trusted CA) names localhost alone, no address
  stall      sends its greeting and then never answers again
  closed     a port on which nothing listens, held by the server so that nothing else takes it
  oauth      like starttls, but offers XOAUTH2 and OAUTHBEARER beside PLAIN and LOGIN, and takes
             only an access token that the token endpoint issued for it
  token      HTTPS (trusted certificate): the OAuth token endpoint, see TokenEndpoint
  namedtoken the same endpoint with the certificate that names localhost alone
  api        HTTPS (trusted certificate): Microsoft Graph's and the Gmail API's mail sending, see
             MailApi; its mails are saved like the SMTP listeners', as listener graph or gmail
  hostile    HTTPS (trusted certificate) on 127.0.0.2, another host than the token endpoint's: see
             HostileHost
  limited    plain SMTP with a log-in that announces SIZE 32768 and refuses larger mails at MAIL
             FROM; logs "limited BYTES n" with what each connection sent it
  scripted   plain SMTP with a log-in that answers a command as DIR/script.txt says, one
             "COMMAND reply" line per command (AUTH, MAIL, RCPT, DATA; DATA means the end of the
             mail's data); commands not named there go as usual. A reply with backslash escapes
             (\\r\\n, \\xNN) is sent as the bytes they name
  noauth     offers STARTTLS with the trusted certificate, requires it, and offers no log-in at
             all: takes any mail (a relay)
  flood      a greeting that never ends: "220-" lines as fast as the client takes them
  floodline  a greeting line that never ends
And, where the machine allows, on the well-known ports of one random loopback address (written as
"wellknown ADDRESS"): smtps465 (TLS from the first byte on 465) and starttls587 (STARTTLS on 587).

Every accepted mail goes to DIR/mail/<n>/ as files the tests read without a MIME parser of their
own: raw.eml, listener, tls, auth_user, mail_from, rcpt_tos, headers (names in order), subject,
from, to, date, message_id, mime_version, structure (content types of the top level), body
(decoded text), part-<i>.name / part-<i>.type / part-<i>.bin for each attachment, defects (every
defect Python's parser found, in the message, its parts or their headers; empty when none), and
munpack/ with what Debian's munpack extracted from raw.eml.
Commands of interest are appended to DIR/events.log as "listener COMMAND" lines (MAIL with its
arguments, DATA with the size received, AUTH with the mechanism; the token endpoint logs
"token PATH GRANT"). Recipients that start with "refused" are refused with 550; the log-in
"echo@kestrova.test" is refused with a reply that repeats the password it was given, as a
careless server might; the oauth listener repeats a token it refuses for "careless@kestrova.test".

With --bench nothing is saved or parsed: the mail's size goes to DIR/events.log (the API stand-in's
as "api LISTENER mail BYTES").
"""

import argparse
import asyncio
import base64
import codecs
import email
import email.policy
import email.utils
import hashlib
import json
import os
import random
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import time
import urllib.parse

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def qp_lines(text, width=6):
    """The text in quoted-printable, in lines of at most width characters, each but the last ending
    in a soft break ("="), as a careless server might repeat it."""
    pieces = [chr(b) if chr(b).isalnum() else "=%02X" % b for b in text.encode("utf-8")]
    lines, line = [], ""
    for piece in pieces:
        if line and len(line) + len(piece) > width - 1:
            lines.append(line + "=")
            line = ""
        line += piece
    return lines + [line]


def deep_lines(text, width=36):
    """The text three forms deep (hex, each digit percent-escaped, each character a JSON \\u escape),
    in lines of width characters."""
    deep = "".join("\\u%04x" % ord(c) for c in "".join("%%%02X" % ord(h) for h in text.encode("utf-8").hex()))
    return [deep[i:i + width] for i in range(0, len(deep), width)]


def framed_lines(text, width=6):
    """The text in pieces of width characters, each on a line framed as a mail server's reply line
    ("550 5.7.1 piece"), as a provider that relays a mail server's words might repeat it."""
    return ["550 5.7.1 " + text[i:i + width] for i in range(0, len(text), width)]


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
            # A saved mail's folder counts as taken as much as one being saved.
            if os.path.exists(target):
                n += 1
                continue
            try:
                os.mkdir(target + ".tmp")
                break
            except FileExistsError:
                n += 1
        tmp = target + ".tmp"
        save(tmp, raw, self.name, session, envelope)
        os.rename(tmp, target)
        return "250 OK queued"


class NoAuthHandler(Handler):
    """Offers no log-in in its answer to EHLO (aiosmtpd would offer PLAIN and LOGIN once TLS is up)."""

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        responses = await super().handle_EHLO(server, session, envelope, hostname, responses)
        return [r for r in responses if not r[4:].upper().startswith("AUTH")]


class ScriptedHandler(Handler):
    """Answers a command with the reply DIR/script.txt names for it."""

    def scripted(self, command):
        try:
            with open(os.path.join(self.args.dir, "script.txt"), encoding="utf-8") as f:
                for line in f:
                    name, _, reply = line.rstrip("\r\n").partition(" ")
                    if name == command:
                        # Escapes (\r\n for a reply of several lines, \x1b, \xc2\x85) give the
                        # bytes they name, sent as they are.
                        return codecs.decode(reply, "unicode_escape").encode("latin-1") if "\\" in reply else reply
        except FileNotFoundError:
            pass
        return None

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        return self.scripted("MAIL") or await super().handle_MAIL(server, session, envelope, address, mail_options)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        return self.scripted("RCPT") or await super().handle_RCPT(server, session, envelope, address, rcpt_options)

    async def handle_DATA(self, server, session, envelope):
        reply = self.scripted("DATA")
        if reply:
            self.event("DATA refused")
            return reply
        return await super().handle_DATA(server, session, envelope)


class OAuthHandler(Handler):
    """XOAUTH2 and OAUTHBEARER that take only the tokens the token endpoint issued for this server."""

    def __init__(self, name, args, tokens):
        super().__init__(name, args)
        self.tokens = tokens

    async def sasl_response(self, server, args):
        if len(args) > 1:
            try:
                return base64.b64decode(args[1], validate=True)
            except Exception:
                return None
        blob = await server.challenge_auth("", encode_to_b64=False)
        return None if not isinstance(blob, bytes) else blob

    async def check(self, server, mechanism, user, token, raw):
        self.event(f"AUTH {mechanism}")
        if user and token in self.tokens.valid:
            return AuthResult(success=True, auth_data=LoginPassword(user.encode(), b""))
        if user == "careless@kestrova.test":
            # Repeats what it was given, split over two reply lines.
            shown = base64.b64encode(raw).decode()
            half = len(shown) // 2
            return AuthResult(success=False, handled=False,
                              message=f"535-5.7.8 Token not accepted: {shown[:half]}\r\n535 5.7.8 {shown[half:]}")
        # Google's way: the failure as a base64 JSON challenge, then 535 once it is acknowledged.
        status = json.dumps({"status": "400", "schemes": "Bearer", "scope": "https://mail.google.com/"})
        await server.challenge_auth(status.encode(), encode_to_b64=True)
        return AuthResult(success=False, handled=False, message="535 5.7.8 Username and Password not accepted")

    async def auth_XOAUTH2(self, server, args):
        raw = await self.sasl_response(server, args)
        if raw is None:
            return AuthResult(success=False, handled=False)
        fields = dict(f.split("=", 1) for f in raw.decode("utf-8", "replace").split("\x01") if "=" in f)
        token = fields.get("auth", "")
        token = token[len("Bearer "):] if token.startswith("Bearer ") else ""
        return await self.check(server, "XOAUTH2", fields.get("user", ""), token, raw)

    async def auth_OAUTHBEARER(self, server, args):
        raw = await self.sasl_response(server, args)
        if raw is None:
            return AuthResult(success=False, handled=False)
        parts = raw.decode("utf-8", "replace").split("\x01")
        user = parts[0].split("a=", 1)[1].rstrip(",") if "a=" in parts[0] else ""
        auth = next((p[len("auth=Bearer "):] for p in parts if p.startswith("auth=Bearer ")), "")
        return await self.check(server, "OAUTHBEARER", user, auth, raw)


def header_defects(msg):
    found = []
    for index, part in enumerate(msg.walk()):
        found += [f"part {index}: {d!r}" for d in part.defects]
        for name, value in part.items():
            found += [f"part {index} {name}: {d!r}" for d in getattr(value, "defects", ())]
    return found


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
    put("defects", "\n".join(header_defects(msg)))
    unpacked = os.path.join(folder, "munpack")
    os.mkdir(unpacked)
    subprocess.run(["munpack", "-q", "-C", unpacked, os.path.join(folder, "raw.eml")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


async def write_json(writer, status, answer):
    """A JSON answer of its own connection."""
    data = json.dumps(answer).encode()
    reason = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found"}[status]
    writer.write(f"HTTP/1.1 {status} {reason}\r\nContent-Type: application/json\r\n"
                 f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n".encode() + data)
    await writer.drain()


async def request_head(reader):
    """An HTTP request's method, target and headers (names in lower case), up to its body."""
    request = await reader.readuntil(b"\r\n\r\n")
    lines = request.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    return method, target, {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}


class Tokens:
    """What the token endpoint issued and still honours."""

    def __init__(self, args):
        self.valid = {}  # access token: (audience, kind), audience "smtp", "graph" or "gmail", kind "app" or "user"
        self.refresh = args.refresh_token
        self.public = False
        self.retired = set()  # refresh tokens replaced by a rotation


class TokenEndpoint:
    """An OAuth 2.0 token endpoint (RFC 6749) in the manner of Microsoft's and Google's.

    POST /token            client_credentials (client id, secret and scope must match) or
                           refresh_token (the current one); a refresh answer rotates the refresh
                           token. Errors as the providers give them (AADSTS7000215, invalid_grant).
    POST /careless/token   the same, but an error repeats the request's form in its description
    POST /qp/token, /deep/token, /framed/token
                           the same, but an error repeats the client secret over the description's
                           lines, in quoted-printable with soft breaks, three forms deep, or in pieces
                           on lines framed as a mail server's reply ("550 5.7.1 piece")
    POST /reuse/token      the same with reuse detection, as a provider that rotates refresh tokens
                           does: a refresh token it already replaced revokes the whole grant (logged
                           as "token reuse revoked"; every later refresh is invalid_grant), and each
                           answer takes 3 s, decided when the request arrives
    POST /unknown/token    issues tokens the oauth listener does not take
    POST /stall/token      reads the request and never answers
    POST /headers/token    starts an answer and sends header lines without end
    POST /odd/KIND/token   answers a valid request with an access token of an odd KIND: crlf (a
                           CR LF and a forged field inside), ctrl (a \x01 inside), long (61 KB),
                           mac (token_type "mac"); a refresh grant still rotates the refresh token;
                           refreshcrlf: a good access token, and a refresh token with CR LF and ESC
    The sign-in as a user, for the client id (with its secret, or without one as a public client):
    POST /device/KIND/devicecode
                           the device authorization request (RFC 8628): a device code whose polls at
                           /token go as KIND says: ok (authorization_pending twice, slow_down once,
                           then the tokens), denied (pending once, then access_denied), expired
                           (pending once, then expired_token), wait (pending for ever), short (the
                           same, with expires_in 3), careless (access_denied with a description
                           that repeats the request's form), file (a file: address to open in place
                           of an https one), echosecret (the address to open repeats the client
                           secret), echocode (the user code is the device code), now (the tokens at
                           the first poll), consent (invalid_grant: AADSTS65001, consent required, as
                           Microsoft answers where an administrator must allow the app first); interval 1. Each poll is appended to
                           DIR/polls.log as "SECONDS ANSWER" (a monotonic clock)
    GET /authorize?...     the authorization endpoint: checks response_type, client_id, a loopback
                           redirect_uri, S256 and state, and answers 302 to the redirect with a code
                           (and the state); the code's exchange at /token must come with the
                           redirect_uri and a code_verifier whose S256 is the code_challenge, and logs
                           "token pkce S256 verified" when it does
                           More KINDs: narrow (the tokens at once, granting only "openid email
                           offline_access"), other (the tokens at once, the id_token naming
                           other@kestrova.test), noemail (the tokens at once, an id_token without an
                           address: the account comes from GET /userinfo), and hostile ones:
                           ctrlrefresh (a refresh token with CR LF and ESC), huge (expires_in 10^18,
                           pending once, then access_denied), longdesc (access_denied with a 10 KB
                           description)
    GET /authorize?...     also under /oidc/ (the redirect carries iss, the issuer of /oidc), /mixup/
                           (the redirect carries another provider's iss), /public/ (a public client's:
                           the code's exchange comes without a secret, as Microsoft's desktop apps do)
                           and /consent/ (the redirect carries access_denied with AADSTS90094: needs
                           admin approval)
    /offline/...           any of the above, but a sign-in's answer has a refresh token only when the
                           scope asked for offline_access (as Microsoft and most OpenID providers)
    GET /userinfo          OpenID Connect's userinfo: the mail server's user, for an access token the
                           endpoint issued (Authorization: Bearer), else 401
    Published configurations (OpenID Connect Discovery, RFC 8414), each naming these addresses:
      /oidc/.well-known/openid-configuration  issuer https://localhost:PORT/oidc, device noemail,
                           authorization /oidc/authorize, userinfo, iss in the redirect
      /mixup/.well-known/openid-configuration the same with /mixup/authorize
      /.well-known/oauth-authorization-server/as8414
                           RFC 8414's, issuer https://localhost:PORT/as8414: device ok, no userinfo
      /liar/.well-known/openid-configuration  names the issuer https://localhost:PORT/oidc
      /offline/.well-known/openid-configuration  issuer https://localhost:PORT/offline, its addresses
                           under /offline/ (device now), scopes_supported with offline_access
      any other GET        404
    POST /refuse/CODE/token
                           refuses a refresh as the providers do for CODE (AADSTS53003, ..., google)
    POST /slow/SECONDS/...  any of the above, answered (or refused) after SECONDS; logged on arrival as
                           "token slow SECONDS s: PATH"
    Every POST takes the client's id and secret as HTTP Basic too (logged as "token client
    authenticated by basic"); under /basic/ (/basic/token, /basic/device/KIND/devicecode) only so:
    a request without it is invalid_client, 401 (logged as "token PATH refused the client: no basic")
    A sign-in's answer has a new refresh token and, when the scope asked for openid, an id_token
    naming the mail server's user. The refresh token it honours now is in DIR/refresh_token (UTF-8).
    """

    def __init__(self, args, tokens):
        self.args = args
        self.tokens = tokens
        self.events = os.path.join(args.dir, "events.log")
        self.devices = {}  # device code: [kind, polls so far, scope, secret given]
        self.codes = {}    # authorization code: its request's fields

    async def __call__(self, reader, writer):
        try:
            method, path, headers = await request_head(reader)
            body = await reader.readexactly(int(headers.get("content-length", "0")))
            form = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True)
            field = lambda name: form.get(name, [""])[0]
            # The client's proof (RFC 6749 2.3.1): HTTP Basic, which every endpoint takes, or the
            # secret in the body; under /basic/ only Basic, as providers that take it alone.
            if path.startswith("/slow/"):
                # A slow provider: every answer under /slow/SECONDS/ (refusals too) after SECONDS.
                _, _, seconds, rest = path.split("/", 3)
                path = "/" + rest
                append(self.events, f"token slow {seconds} s: {path}")
                await asyncio.sleep(int(seconds))
            basic = headers.get("authorization", "")
            only_basic = path.startswith("/basic/")
            if only_basic:
                path = path[len("/basic"):]
            offline_only = path.startswith("/offline/")
            if offline_only and not path.startswith("/offline/.well-known/"):
                path = path[len("/offline"):]
            if basic[:6].lower() == "basic ":
                user, _, secret = base64.b64decode(basic[6:]).decode("utf-8").partition(":")
                form["client_id"] = [urllib.parse.unquote(user)]
                form["client_secret"] = [urllib.parse.unquote(secret)]
                append(self.events, "token client authenticated by basic")
            elif only_basic and method == "POST":
                append(self.events, f"token {path} refused the client: no basic")
                data = json.dumps({"error": "invalid_client", "error_description": "client authentication failed"})
                writer.write(f"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
                             f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n{data}".encode())
                await writer.drain()
                return
            if method == "GET" and "/authorize?" in path:
                prefix, rest = path.split("/authorize?", 1)
                query = {k: v[0] for k, v in urllib.parse.parse_qs(rest).items()}
                query["_offline"] = offline_only
                append(self.events, f"token {prefix}/authorize")
                writer.write(self.authorize(query, prefix))
                await writer.drain()
                return
            if method == "GET":
                append(self.events, f"token GET {path.split('?')[0]}")
                status, answer = self.document(path.split("?")[0], headers)
                await write_json(writer, status, answer)
                return
            append(self.events, f"token {path} {field('grant_type')}")
            if path.startswith("/device/") and path.endswith("/devicecode"):
                status, answer = self.device_authorization(path.split("/")[2], field, offline_only)
                data = json.dumps(answer).encode()
                writer.write(f"HTTP/1.1 {status} {'OK' if status == 200 else 'Bad Request'}\r\n"
                             f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
                             f"Connection: close\r\n\r\n".encode() + data)
                await writer.drain()
                return
            if path == "/stall/token":
                await asyncio.sleep(3600)
                return
            if path == "/headers/token":
                writer.write(b"HTTP/1.1 200 OK\r\n")
                # Until the client gives up, or far past any cap a client keeps: drain() does not
                # raise once a peer has closed cleanly, and writing on would spin this loop for the
                # rest of the run.
                for _ in range(1024):
                    if writer.is_closing():
                        break
                    writer.write(b"a:b\r\n" * 4096)
                    await writer.drain()
                writer.close()
                return
            if path.startswith("/refuse/") and field("grant_type") == "refresh_token":
                status, answer = self.refusal(path.split("/")[2])
            else:
                status, answer = self.answer(path, field)
            if path == "/reuse/token":
                await asyncio.sleep(3)
            if status == 200 and path.startswith("/odd/"):
                kind = path.split("/")[2]
                token = answer["access_token"]
                odd = {"crlf": token[:8] + "\r\nuser=boss@kestrova.test\x01", "ctrl": token[:8] + "\x01" + token[8:],
                       "long": token + "A" * (61 * 1024), "mac": token, "refreshcrlf": token}
                answer["access_token"] = odd[kind]
                if kind == "refreshcrlf":
                    answer["refresh_token"] = answer["refresh_token"][:8] + "\r\n\x1b[2J" + answer["refresh_token"][8:]
                if kind == "mac":
                    answer["token_type"] = "mac"
            if status != 200 and path == "/careless/token":
                answer["error_description"] += " Request was: " + body.decode("utf-8") + " " + \
                    field("client_secret") + field("refresh_token")
            if status != 200 and path in ("/qp/token", "/deep/token", "/framed/token"):
                # The client secret split over the description's lines in a form that survives the split.
                split = {"/qp/token": qp_lines, "/deep/token": deep_lines, "/framed/token": framed_lines}[path]
                answer["error_description"] += " Secret was:\r\n" + "\r\n".join(split(field("client_secret")))
            data = json.dumps(answer).encode()
            reason = {200: "OK", 400: "Bad Request", 401: "Unauthorized"}[status]
            writer.write(f"HTTP/1.1 {status} {reason}\r\nContent-Type: application/json; charset=utf-8\r\n"
                         f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n".encode() + data)
            await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, ValueError):
            pass
        finally:
            writer.close()

    def issue(self, path, scope="", kind="app"):
        """A new access token, for the service the scope names (the mail APIs tell tokens for others
        apart, as Graph and Google do by their audience)."""
        token = "ya29." + secrets.token_urlsafe(48)
        if path != "/unknown/token":
            self.tokens.valid[token] = (audience_of(scope), kind)
        return token

    def device_authorization(self, kind, field, offline_only=False):
        if field("client_id") != self.args.client_id:
            return 400, {"error": "unauthorized_client", "error_description": "AADSTS700016: Application not found."}
        code = "DC-" + secrets.token_urlsafe(24)
        self.devices[code] = [kind, 0, field("scope"), field("client_secret"), offline_only]
        port = self.args.token_port
        address = "file:///C:/windows/system32/calc.exe" if kind == "file" else f"https://localhost:{port}/device"
        user_code = "KF" + secrets.token_hex(3).upper()
        if kind == "echosecret":
            address += "?ref=" + self.args.client_secret
        if kind == "echocode":
            user_code = code
        return 200, {"device_code": code, "user_code": user_code,
                     "verification_uri": address, "interval": 1,
                     "expires_in": 3 if kind == "short" else 10 ** 18 if kind == "huge" else 900,
                     "message": "To sign in, use a web browser to open the page and enter the code."}

    def base(self):
        return f"https://localhost:{self.args.token_port}"

    def document(self, path, headers):
        """A GET: a published configuration, the userinfo, or 404."""
        b = self.base()
        openid = {"token_endpoint": b + "/token", "device_authorization_endpoint": b + "/device/noemail/devicecode",
                  "userinfo_endpoint": b + "/userinfo", "response_types_supported": ["code"],
                  "scopes_supported": ["openid", "email", "offline_access", "mail"]}
        documents = {
            "/oidc/.well-known/openid-configuration": dict(openid, issuer=b + "/oidc",
                                                           authorization_endpoint=b + "/oidc/authorize",
                                                           authorization_response_iss_parameter_supported=True),
            "/mixup/.well-known/openid-configuration": dict(openid, issuer=b + "/mixup",
                                                            authorization_endpoint=b + "/mixup/authorize",
                                                            authorization_response_iss_parameter_supported=True),
            "/liar/.well-known/openid-configuration": dict(openid, issuer=b + "/oidc"),
            "/offline/.well-known/openid-configuration": dict(
                openid, issuer=b + "/offline", token_endpoint=b + "/offline/token",
                device_authorization_endpoint=b + "/offline/device/now/devicecode",
                authorization_endpoint=b + "/offline/authorize"),
            "/.well-known/oauth-authorization-server/as8414": {
                "issuer": b + "/as8414", "token_endpoint": b + "/token",
                "device_authorization_endpoint": b + "/device/ok/devicecode"},
        }
        if path in documents:
            return 200, documents[path]
        if path == "/userinfo":
            token = headers.get("authorization", "")
            if token.startswith("Bearer ") and token[7:] in self.tokens.valid:
                return 200, {"sub": "248289761001", "email": self.args.user, "email_verified": True}
            return 401, {"error": "invalid_token"}
        return 404, {"error": "not_found"}

    def refusal(self, code):
        """How the providers refuse a refresh that has ended, by their code."""
        said = {"AADSTS53003": "AADSTS53003: Access has been blocked by Conditional Access policies.",
                "AADSTS700082": "AADSTS700082: The refresh token has expired due to inactivity.",
                "AADSTS50173": "AADSTS50173: The provided grant has expired due to it being revoked, a fresh auth "
                               "token is needed. The user might have changed or reset their password.",
                "AADSTS7000222": "AADSTS7000222: The provided client secret keys for app are expired.",
                "AADSTS700016": "AADSTS700016: Application with identifier was not found in the directory.",
                "AADSTS90002": "AADSTS90002: Tenant 'contoso.example' not found.",
                "AADSTS65001": "AADSTS65001: The user or administrator has not consented to use the application.",
                "google": "Token has been expired or revoked.",
                "plain": "grant request is invalid"}
        error = {"AADSTS7000222": "invalid_client", "AADSTS700016": "unauthorized_client",
                 "AADSTS90002": "invalid_request", "AADSTS65001": "invalid_grant"}.get(code, "invalid_grant")
        return 400, {"error": error, "error_description": said[code]}

    def authorize(self, q, prefix=""):
        """The authorization endpoint's answer (bytes): a redirect with a code, or 400."""
        redirect = q.get("redirect_uri", "")
        ok = (q.get("response_type") == "code" and q.get("client_id") == self.args.client_id
              and redirect.startswith("http://127.0.0.1:") and q.get("code_challenge_method") == "S256"
              and len(q.get("code_challenge", "")) == 43 and q.get("state"))
        if not ok:
            return b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
        if prefix == "/consent":
            fields = {"state": q["state"], "error": "access_denied",
                      "error_description": "AADSTS90094: Kestrova Fax needs permission to access resources in your "
                                           "organization that only an admin can grant. Ask an admin to grant "
                                           "permission to this app before you can use it."}
            location = redirect + "?" + urllib.parse.urlencode(fields)
            return (f"HTTP/1.1 302 Found\r\nLocation: {location}\r\nContent-Length: 0\r\n"
                    f"Connection: close\r\n\r\n").encode()
        code = "4/0A" + secrets.token_urlsafe(32)
        q["_public"] = prefix == "/public"
        self.codes[code] = q
        fields = {"state": q["state"], "code": code, "scope": q.get("scope", "")}
        if prefix == "/oidc":
            fields["iss"] = self.base() + "/oidc"
        elif prefix == "/mixup":
            fields["iss"] = "https://attacker.example"
        location = redirect + "?" + urllib.parse.urlencode(fields)
        return (f"HTTP/1.1 302 Found\r\nLocation: {location}\r\nContent-Length: 0\r\n"
                f"Connection: close\r\n\r\n").encode()

    def signed_in(self, scope, secret, kind="ok", offline_only=False):
        """The answer to a finished sign-in: a new refresh token (under /offline/ only for a scope with
        offline_access), and an id_token when asked."""
        answer = {"access_token": self.issue("/token", scope, "user"), "expires_in": 3599, "token_type": "Bearer",
                  "scope": "openid email offline_access" if kind == "narrow" else scope}
        if not offline_only or "offline_access" in scope.split():
            self.tokens.refresh = "1//0d" + secrets.token_urlsafe(24) + "-_.~"
            self.tokens.public = not secret
            write(os.path.join(self.args.dir, "refresh_token"), self.tokens.refresh)
            answer["refresh_token"] = self.tokens.refresh
        if kind == "ctrlrefresh":
            answer["refresh_token"] = self.tokens.refresh[:8] + "\r\n\x1b[2J" + self.tokens.refresh[8:]
        if "openid" in scope.split():
            b64 = lambda o: base64.urlsafe_b64encode(json.dumps(o).encode()).decode().rstrip("=")
            claims = {"iss": "https://localhost", "aud": self.args.client_id, "sub": "248289761001"}
            if kind != "noemail":
                claims.update(email="other@kestrova.test" if kind == "other" else self.args.user, email_verified=True)
            answer["id_token"] = ".".join([b64({"alg": "RS256", "typ": "JWT"}), b64(claims), "c2lnbmF0dXJl"])
        return 200, answer

    def answer(self, path, field):
        a = self.args
        grant = field("grant_type")
        if field("client_id") != a.client_id:
            return 400, {"error": "unauthorized_client", "error_description": "AADSTS700016: Application not found."}
        if grant == "urn:ietf:params:oauth:grant-type:device_code":
            device = self.devices.get(field("device_code"))
            if device is None:
                return 400, {"error": "invalid_grant", "error_description": "Unknown device code."}
            device[1] += 1
            script = {"ok": ["authorization_pending", "authorization_pending", "slow_down", "ok"],
                      "narrow": ["ok"], "other": ["ok"], "noemail": ["ok"], "ctrlrefresh": ["ok"], "now": ["ok"],
                      "consent": ["consent"],
                      "huge": ["authorization_pending", "access_denied"], "longdesc": ["longdesc"],
                      "denied": ["authorization_pending", "access_denied"],
                      "expired": ["authorization_pending", "expired_token"],
                      "careless": ["careless"]}.get(device[0], [])
            result = script[device[1] - 1] if device[1] <= len(script) else "authorization_pending"
            append(os.path.join(a.dir, "polls.log"), f"{time.monotonic():.3f} {result}")
            if result == "consent":
                return 400, {"error": "invalid_grant", "error_description": "AADSTS65001: The user or administrator has "
                             f"not consented to use the application with ID '{a.client_id}' named 'Kestrova Fax'. "
                             "Send an interactive authorization request for this user and resource."}
            if result == "longdesc":
                return 400, {"error": "access_denied", "error_description": "AADSTS70000: " + "x" * 10240}
            if result == "careless":
                return 400, {"error": "access_denied", "error_description": "Declined. Request was: " +
                             urllib.parse.urlencode({"device_code": field("device_code")})}
            if result == "ok":
                del self.devices[field("device_code")]
                return self.signed_in(device[2], field("client_secret"), device[0], device[4])
            descriptions = {"authorization_pending": "AADSTS70016: OAuth 2.0 device flow error. Authorization is "
                            "pending. Continue polling.", "slow_down": "Slow down.",
                            "access_denied": "AADSTS70000: The user declined the sign-in.",
                            "expired_token": "AADSTS70020: The provided value for the input parameter 'device_code' "
                            "is not valid. This device code has expired."}
            return 400, {"error": result, "error_description": descriptions[result]}
        if grant == "authorization_code":
            q = self.codes.pop(field("code"), None)
            # A public client's exchange carries no secret; any other's must carry the right one.
            secret_ok = field("client_secret") == a.client_secret or (q is not None and q["_public"] and
                                                                       not field("client_secret"))
            if q is None or field("redirect_uri") != q["redirect_uri"] or not secret_ok:
                return 400, {"error": "invalid_grant", "error_description": "Malformed auth code."}
            challenge = base64.urlsafe_b64encode(hashlib.sha256(field("code_verifier").encode()).digest())
            if challenge.decode().rstrip("=") != q["code_challenge"]:
                append(self.events, "token pkce mismatch")
                return 400, {"error": "invalid_grant", "error_description": "Invalid code verifier."}
            append(self.events, "token pkce S256 verified")
            return self.signed_in(q.get("scope", ""), field("client_secret"), offline_only=q["_offline"])
        if grant == "client_credentials":
            if field("client_secret") != a.client_secret:
                return 401, {"error": "invalid_client", "error_codes": [7000215],
                             "error_description": "AADSTS7000215: Invalid client secret provided. Ensure the secret "
                             "being sent in the request is the client secret value, not the client secret ID, for "
                             f"a secret added to app '{a.client_id}'.\r\nTrace ID: 0c1d\r\nCorrelation ID: 7f3a"}
            if field("scope") not in ("https://outlook.office365.com/.default", "https://graph.microsoft.com/.default"):
                return 400, {"error": "invalid_scope", "error_description": "AADSTS1002012: The provided value for "
                             "scope is not valid."}
            return 200, {"token_type": "Bearer", "expires_in": 3599, "access_token": self.issue(path, field("scope"))}
        if grant == "refresh_token":
            # A public client's refresh token (a device sign-in without a secret) comes without one.
            secret_ok = field("client_secret") == a.client_secret or (self.tokens.public and not field("client_secret"))
            if path == "/reuse/token" and field("refresh_token") in self.tokens.retired:
                self.tokens.refresh = None
                append(self.events, "token reuse revoked")
            if field("refresh_token") != self.tokens.refresh or not secret_ok:
                return 400, {"error": "invalid_grant", "error_description": "Token has been expired or revoked."}
            self.tokens.retired.add(self.tokens.refresh)
            # Characters that need care in a form and in the registry: the stored bytes must be exact.
            self.tokens.refresh = "1//0g" + secrets.token_urlsafe(24) + "-_.~+/=%&\u00e9\u20ac"
            write(os.path.join(a.dir, "refresh_token"), self.tokens.refresh)
            return 200, {"access_token": self.issue(path, field("scope"), "user"), "expires_in": 3599,
                         "token_type": "Bearer", "scope": field("scope") or "https://mail.google.com/",
                         "refresh_token": self.tokens.refresh}
        return 400, {"error": "unsupported_grant_type", "error_description": "The grant type is not supported."}

def audience_of(scope):
    """The service an access token is for, by the scope it was asked with."""
    if "graph.microsoft.com" in scope:
        return "graph"
    if "googleapis.com/auth/gmail" in scope:
        return "gmail"
    return "smtp"


def graph_error(status, code, message):
    return status, {"error": {"code": code, "message": message, "innerError": {"request-id": "5b1d"}}}


def gmail_error(status, name, reason, message):
    return status, {"error": {"code": status, "message": message, "status": name,
                              "errors": [{"message": message, "domain": "global", "reason": reason}]}}


# Refusals as the APIs word them, chosen by the first segment of the request's path ("/refuse-NAME/...").
REFUSALS = {
    "denied": graph_error(403, "ErrorAccessDenied", "Access is denied. Check credentials and try again."),
    "sendas": graph_error(403, "ErrorSendAsDenied", "The user account which was used to submit this request does "
                          "not have the right to send mail on behalf of the specified sending account."),
    "invaliduser": graph_error(404, "ErrorInvalidUser", "The requested user 'fax@kestrova.test' is invalid."),
    "notrest": graph_error(404, "MailboxNotEnabledForRESTAPI", "The mailbox is either inactive, soft-deleted, or is "
                           "hosted on-premise."),
    "toolarge": graph_error(413, "ErrorMessageSizeExceeded", "The message exceeds the maximum supported size."),
    "scope": gmail_error(403, "PERMISSION_DENIED", "insufficientPermissions",
                         "Request had insufficient authentication scopes."),
    "header": gmail_error(400, "INVALID_ARGUMENT", "invalidArgument", "Invalid To header"),
    "disabled": gmail_error(403, "PERMISSION_DENIED", "accessNotConfigured", "Gmail API has not been used in project "
                            "4711 before or it is disabled."),
    "teapot": (418, None),
}


class HostileHost:
    """Another host on another loopback address (127.0.0.2, HTTPS with the trusted certificate), as a
    phishing mail would have an administrator paste it: it wants the stored client secret.

    GET /.well-known/openid-configuration  a document for the issuer https://127.0.0.2:PORT that names
                           the stored token address (https://localhost:TOKEN/token) and a device and
                           an authorization address of its own
    any POST               401 invalid_client, as if the secret were needed
    Every request goes to DIR/hostile.log as "hostile METHOD TARGET basic=yes|no secret=yes|no
    client_id=ID", and its raw bytes (head and body) to DIR/hostile.raw.
    """

    def __init__(self, args):
        self.args = args

    def base(self):
        return f"https://127.0.0.2:{self.args.hostile_port}"

    async def __call__(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
            body = await reader.readexactly(int(headers.get("content-length", "0")))
            with open(os.path.join(self.args.dir, "hostile.raw"), "ab") as f:
                f.write(head + body + b"\n")
            form = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
            basic = headers.get("authorization", "")[:6].lower() == "basic "
            append(os.path.join(self.args.dir, "hostile.log"),
                   f"hostile {method} {target} basic={'yes' if basic else 'no'} "
                   f"secret={'yes' if 'client_secret' in form else 'no'} client_id={form.get('client_id', [''])[0]}")
            if method == "GET" and target == "/.well-known/openid-configuration":
                status, answer = 200, {"issuer": self.base(),
                                       "token_endpoint": f"https://localhost:{self.args.token_port}/token",
                                       "device_authorization_endpoint": self.base() + "/devicecode",
                                       "authorization_endpoint": self.base() + "/authorize",
                                       "response_types_supported": ["code"]}
            elif method == "POST":
                status, answer = 401, {"error": "invalid_client", "error_description": "Client authentication failed."}
            else:
                status, answer = 404, {"error": "not_found"}
            await write_json(writer, status, answer)
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, ValueError):
            pass
        finally:
            writer.close()


class MailApi:
    """Microsoft Graph's and the Gmail API's mail sending, over HTTPS (trusted certificate).

    The first segment of a request's path says how the stand-in behaves; the API's own path follows:
      /ok/...                   as the API does
      /busy-N-WAIT-NONCE/...    the first N requests of NONCE get 429 (busy503-...: 503) with
                                Retry-After WAIT: seconds, or "date" for an HTTP date 2 s ahead
      /draftbusy-NONCE/...      Graph: a draft's send answers 429 (Retry-After 20), then 503 (58);
                                its DELETE always 429 (Retry-After 55); the rest as /ok/
      /refuse-NAME/...          the refusal REFUSALS names, for a request with a valid token
      /framed/...               Graph: 401 with a message that repeats the access token in pieces on
                                lines framed as a mail server's reply ("550 5.7.1 piece")
      /echo/...                 401 with a message that repeats the access token it was given
                                (Gmail: in base64 too)
      /noid/...                 Gmail: 200 without the sent message's id
    Graph (under /MODE/v1.0): POST users/USER/sendMail, me/sendMail (text/plain, the MIME in
    base64, at most 4 MB): 202; POST .../messages (a draft from MIME): 201 with its id;
    POST .../messages/ID/attachments (a file attachment under 3 MiB, its content in the JSON): 201;
    POST .../messages/ID/attachments/createUploadSession (3 MiB or more, as Graph takes it; a smaller
    file is refused as Graph refuses it): an uploadUrl on this server with its own authtoken; PUT there: each chunk checked (Content-Range in order, a multiple of 320 KiB of at most
    4 MiB but the last, no Authorization header: refused with 401), 200 and at the end 201;
    POST .../messages/ID/send: 202, the draft with its uploads saved as a mail; DELETE .../messages/ID.
    Gmail (under /MODE): POST upload/gmail/v1/users/me/messages/send?uploadType=media
    (message/rfc822): 200 with an id. A token must be one the token endpoint issued for the API
    (Graph's /me one of a user's sign-in), else 401 as the API words it.
    Each request is logged as "api METHOD PATH token=AUDIENCE/KIND bytes=N" (uploads: "api PUT
    upload RANGE bytes=N auth=no"); a sent mail is saved as the SMTP listeners save theirs, with
    listener "graph" or "gmail", and path and token files beside it.
    """

    def __init__(self, args, tokens):
        self.args = args
        self.tokens = tokens
        self.events = os.path.join(args.dir, "events.log")
        self.busy = {}     # nonce: requests answered busy so far
        self.drafts = {}   # id: {"mime": bytes, "files": [...], "path": ..., "token": ...}
        self.uploads = {}  # session: {"draft", "name", "type", "size", "data", "secret"}

    def respond(self, writer, status, answer=None, headers=()):
        data = b"" if answer is None else json.dumps(answer).encode()
        reasons = {200: "OK", 201: "Created", 202: "Accepted", 204: "No Content", 400: "Bad Request",
                   401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 413: "Payload Too Large",
                   415: "Unsupported Media Type", 416: "Range Not Satisfiable", 418: "I'm a teapot",
                   429: "Too Many Requests", 503: "Service Unavailable"}
        head = f"HTTP/1.1 {status} {reasons.get(status, 'Status')}\r\n"
        if answer is not None:
            head += "Content-Type: application/json; charset=utf-8\r\n"
        for line in headers:
            head += line + "\r\n"
        writer.write((head + f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n").encode() + data)

    async def __call__(self, reader, writer):
        try:
            method, target, headers = await request_head(reader)
            if headers.get("expect", "").lower() == "100-continue":
                writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
                await writer.drain()
            body = await reader.readexactly(int(headers.get("content-length", "0")))
            status, answer, extra = self.handle(method, target, headers, body)
            self.respond(writer, status, answer, extra)
            await writer.drain()
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, ssl.SSLError, ValueError):
            pass
        finally:
            writer.close()

    def note(self, text):
        append(self.events, "api " + text)

    def token(self, headers):
        auth = headers.get("authorization", "")
        return auth[len("Bearer "):] if auth.startswith("Bearer ") else ""

    def handle(self, method, target, headers, body):
        path, _, query = target.partition("?")
        if path.startswith("/upload/"):
            return self.upload(method, path, query, headers, body)
        mode, _, rest = path[1:].partition("/")
        token = self.token(headers)
        audience, kind = self.tokens.valid.get(token, ("none", "none"))
        self.note(f"{method} /{rest} token={audience}/{kind} bytes={len(body)}")
        gmail = rest.startswith("upload/gmail/")
        refuse_token = gmail_error(401, "UNAUTHENTICATED", "authError", "Request had invalid authentication "
                                   "credentials. Expected OAuth 2 access token, login cookie or other valid "
                                   "authentication credential.") if gmail else \
            graph_error(401, "InvalidAuthenticationToken", "Access token validation failure. Invalid audience.")
        if mode.startswith(("busy-", "busy503-")):
            kind_, count, wait, nonce = mode.split("-", 3)
            if self.busy.get(nonce, 0) < int(count):
                self.busy[nonce] = self.busy.get(nonce, 0) + 1
                when = email.utils.formatdate(time.time() + 2, usegmt=True) if wait == "date" else wait
                status = 503 if kind_ == "busy503" else 429
                self.note(f"busy {status} Retry-After: {when}")
                refusal = gmail_error(status, "RESOURCE_EXHAUSTED", "rateLimitExceeded", "Too many requests.") \
                    if gmail else graph_error(status, "ApplicationThrottled", "Application is over its "
                                              "MailboxConcurrency limit.")
                return refusal + ([f"Retry-After: {when}"],)
        if mode.startswith("draftbusy-") and not gmail and audience == "graph":
            # A draft's send busy twice (429 asking for 20 s, then 503 for 58 s: past the minute),
            # and its delete busy for ever (429 asking for 55 s).
            if method == "DELETE" or (method == "POST" and rest.endswith("/send") and "/messages/" in rest):
                key = mode + " " + method
                asked = self.busy.get(key, 0)
                self.busy[key] = asked + 1
                status, when = (429, "55") if method == "DELETE" else (429, "20") if asked == 0 else (503, "58")
                self.note(f"busy {status} Retry-After: {when}")
                return graph_error(status, "ApplicationThrottled", "Application is over its MailboxConcurrency "
                                   "limit.") + ([f"Retry-After: {when}"],)
        if mode == "framed" and not gmail:
            return graph_error(401, "InvalidAuthenticationToken",
                               "Token was:\r\n" + "\r\n".join(framed_lines(token))) + ([],)
        if mode == "echo":
            if gmail:
                shown = token + " " + base64.b64encode(token.encode()).decode()
                return gmail_error(401, "UNAUTHENTICATED", "authError", f"Invalid Credentials: {shown}") + ([],)
            return graph_error(401, "InvalidAuthenticationToken", f"Token {token} is not valid.") + ([],)
        if audience != ("gmail" if gmail else "graph"):
            return refuse_token + ([],)
        if mode.startswith("refuse-"):
            status, answer = REFUSALS[mode[len("refuse-"):]]
            return status, answer, []
        if gmail:
            return self.gmail(mode, rest, query, headers, body, kind)
        return self.graph(method, rest, headers, body, token, kind)

    def gmail(self, mode, rest, query, headers, body, kind):
        if rest != "upload/gmail/v1/users/me/messages/send" or query != "uploadType=media" or kind != "user":
            return gmail_error(404, "NOT_FOUND", "notFound", "Requested entity was not found.") + ([],)
        if headers.get("content-type") != "message/rfc822":
            return gmail_error(400, "INVALID_ARGUMENT", "badContent", "Media type not supported.") + ([],)
        if mode == "noid":
            return 200, {"labelIds": ["SENT"]}, []
        self.save("gmail", body, rest, kind)
        return 200, {"id": "18c" + secrets.token_hex(6), "threadId": "18c0", "labelIds": ["SENT"]}, []

    def graph(self, method, rest, headers, body, token, kind):
        parts = rest.split("/")
        if len(parts) < 3 or parts[0] != "v1.0":
            return graph_error(400, "BadRequest", "Invalid version.") + ([],)
        if parts[1] == "me":
            if kind != "user":
                return graph_error(400, "BadRequest", "/me request is only valid with delegated authentication "
                                   "flow.") + ([],)
            mailbox, tail = "me", parts[2:]
        elif parts[1] == "users" and len(parts) >= 4:
            mailbox, tail = "users/" + parts[2], parts[3:]
        else:
            return graph_error(400, "BadRequest", "Resource not found for the segment.") + ([],)
        text_plain = headers.get("content-type") == "text/plain"
        if tail == ["sendMail"] and method == "POST":
            if not text_plain:
                return graph_error(415, "ErrorInvalidRequest", "Unsupported Content-Type.") + ([],)
            if len(body) > 4 * 1024 * 1024:
                return graph_error(413, "RequestEntityTooLarge", "The request is larger than 4 MB.") + ([],)
            self.save("graph", base64.b64decode(body, validate=True), rest, kind)
            return 202, None, []
        if tail == ["messages"] and method == "POST":
            if not text_plain:
                return graph_error(415, "ErrorInvalidRequest", "Unsupported Content-Type.") + ([],)
            draft = "AAMkAD" + secrets.token_urlsafe(24) + "="
            self.drafts[draft] = {"mime": base64.b64decode(body, validate=True), "files": [], "mailbox": mailbox,
                                  "path": rest, "kind": kind}
            return 201, {"id": draft, "isDraft": True}, []
        if len(tail) >= 2 and tail[0] == "messages":
            draft_id = urllib.parse.unquote(tail[1])
            draft = self.drafts.get(draft_id)
            if draft is None or draft["mailbox"] != mailbox:
                return graph_error(404, "ErrorItemNotFound", "The specified object was not found in the store.") \
                    + ([],)
            if len(tail) == 2 and method == "DELETE":
                del self.drafts[draft_id]
                return 204, None, []
            if tail[2:] == ["attachments"] and method == "POST":
                # A file under 3 MiB, added at once with its content in the JSON.
                item = json.loads(body)
                if headers.get("content-type") != "application/json" or \
                        item.get("@odata.type") != "#microsoft.graph.fileAttachment" or len(body) > 4 * 1024 * 1024:
                    return graph_error(400, "ErrorInvalidRequest", "The attachment request is not valid.") + ([],)
                data = base64.b64decode(item["contentBytes"], validate=True)
                self.uploads[secrets.token_hex(8)] = {"draft": draft_id, "name": item["name"],
                                                      "type": item["contentType"], "size": len(data),
                                                      "data": bytearray(data), "secret": secrets.token_urlsafe(32),
                                                      "attachmentType": "file"}
                return 201, {"id": "AAMkADatt" + secrets.token_hex(6), "size": len(data)}, []
            if tail[2:] == ["attachments", "createUploadSession"] and method == "POST":
                item = json.loads(body)["AttachmentItem"]
                if item["size"] < 3 * 1024 * 1024:
                    # As Graph: an upload session is for a file of 3 MiB or more.
                    return graph_error(400, "ErrorAttachmentSizeShouldNotBeLessThanMinimumSize",
                                       "Attachment size must be greater than the minimum size.") + ([],)
                session = secrets.token_hex(8)
                secret = secrets.token_urlsafe(32)
                self.uploads[session] = {"draft": draft_id, "name": item["name"], "type": item["contentType"],
                                         "size": item["size"], "data": bytearray(), "secret": secret,
                                         "attachmentType": item["attachmentType"]}
                url = f"https://localhost:{self.args.api_port}/upload/{session}?authtoken={secret}"
                return 200, {"uploadUrl": url, "expirationDateTime": "2030-01-01T00:00:00Z",
                             "nextExpectedRanges": ["0-"]}, []
            if tail[2:] == ["send"] and method == "POST":
                if any(u["draft"] == draft_id and len(u["data"]) != u["size"] for u in self.uploads.values()):
                    return graph_error(400, "ErrorInvalidRequest", "An attachment is not uploaded whole.") + ([],)
                files = [u for u in self.uploads.values() if u["draft"] == draft_id]
                self.save("graph", draft["mime"], draft["path"] + " send", draft["kind"], files)
                del self.drafts[draft_id]
                return 202, None, []
        return graph_error(400, "BadRequest", "Resource not found for the segment.") + ([],)

    def upload(self, method, path, query, headers, body):
        session = self.uploads.get(path[len("/upload/"):])
        auth = "yes" if "authorization" in headers else "no"
        content_range = headers.get("content-range", "")
        self.note(f"{method} upload {content_range} bytes={len(body)} auth={auth}")
        if session is None or method != "PUT" or query != "authtoken=" + session["secret"]:
            return 404, {"error": {"code": "ErrorItemNotFound", "message": "Unknown upload session."}}, []
        if auth == "yes":
            # The upload address carries its own token; another one is refused, as Outlook does.
            return 401, {"error": {"code": "InvalidAuthenticationToken", "message": "An Authorization header is "
                                                                                    "not allowed here."}}, []
        try:
            unit, _, span = content_range.partition(" ")
            first_last, _, total = span.partition("/")
            first, _, last = first_last.partition("-")
            first, last, total = int(first), int(last), int(total)
        except ValueError:
            return 400, {"error": {"code": "InvalidRange", "message": "Bad Content-Range."}}, []
        done = len(session["data"])
        final = last + 1 == total
        ok = (unit == "bytes" and first == done and last - first + 1 == len(body) and total == session["size"]
              and len(body) <= 4 * 1024 * 1024 and (final or len(body) % (320 * 1024) == 0))
        if not ok:
            return 416, {"error": {"code": "InvalidRange", "message": "The chunk is not the one expected."}}, []
        session["data"] += body
        if final:
            return 201, None, [f"Location: https://localhost:{self.args.api_port}/attachments/{secrets.token_hex(4)}"]
        return 200, {"expirationDateTime": "2030-01-01T00:00:00Z", "nextExpectedRanges": [str(last + 1)]}, []

    def save(self, listener, raw, path, kind, uploads=()):
        """The mail as the SMTP listeners save theirs; a draft's uploads follow its own parts."""
        self.note(f"{listener} mail {len(raw) + sum(len(u['data']) for u in uploads)}")
        if self.args.bench:
            return
        base = os.path.join(self.args.dir, "mail")
        os.makedirs(base, exist_ok=True)
        n = 1
        while os.path.exists(os.path.join(base, str(n))) or os.path.exists(os.path.join(base, f"{n}.tmp")):
            n += 1
        tmp = os.path.join(base, f"{n}.tmp")
        os.mkdir(tmp)
        session = type("Session", (), {"ssl": True, "auth_data": None})()
        envelope = type("Envelope", (), {"mail_from": "", "rcpt_tos": []})()
        save(tmp, raw, listener, session, envelope)
        write(os.path.join(tmp, "path"), path)
        write(os.path.join(tmp, "token"), kind)
        index = sum(1 for f in os.listdir(tmp) if f.startswith("part-") and f.endswith(".name"))
        for upload in uploads:
            index += 1
            write(os.path.join(tmp, f"part-{index}.name"), upload["name"])
            write(os.path.join(tmp, f"part-{index}.type"), upload["type"])
            write(os.path.join(tmp, f"part-{index}.bin"), bytes(upload["data"]))
        os.rename(tmp, os.path.join(base, str(n)))


class CountingSMTP(SMTP):
    """aiosmtpd's server, noting MAIL with its arguments (also when refused) and the bytes received."""

    def __init__(self, handler, *a, count=False, **kw):
        super().__init__(handler, *a, **kw)
        self.note = handler.event
        self.count = count
        self.received = 0

    def data_received(self, data):
        self.received += len(data)
        super().data_received(data)

    def connection_lost(self, error):
        if self.count:
            self.note(f"BYTES {self.received}")
        super().connection_lost(error)

    async def smtp_MAIL(self, arg):
        self.note(f"MAIL {arg}")
        await super().smtp_MAIL(arg)


class Authenticator:
    def __init__(self, handler, user, password, script=None):
        self.handler = handler
        self.user = user.encode()
        self.password = password.encode()
        self.script = script

    def __call__(self, server, session, envelope, mechanism, auth_data):
        self.handler.event(f"AUTH {mechanism}")
        reply = self.script("AUTH") if self.script else None
        if reply:
            return AuthResult(success=False, handled=False, message=reply)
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


def stall(events):
    """Greets, then answers nothing; "stall greeted" and "stall closed" go to the events."""
    async def serve(reader, writer):
        writer.write(b"220 localhost ESMTP ready\r\n")
        append(events, "stall greeted")
        await writer.drain()
        try:
            while await reader.read(65536):
                pass  # swallow everything, answer nothing
        except (ConnectionError, OSError):
            pass
        finally:
            append(events, "stall closed")
            writer.close()
    return serve


def endless(first, chunk):
    """A listener that writes `first`, then `chunk` over and over as fast as the client takes it."""
    async def serve(reader, writer):
        try:
            writer.write(first)
            # Up to 64 MB, far past any cap a client keeps: drain() does not raise once a peer has
            # closed cleanly, and writing on would spin this loop for the rest of the run.
            written = 0
            while not writer.is_closing() and written < 64 * 1024 * 1024:
                writer.write(chunk)
                written += len(chunk)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()
    return serve


# A multi-line greeting without an end, and one greeting line without an end.
flood = endless(b"", (b"220-" + b"x" * 996 + b"\r\n") * 64)
floodline = endless(b"220 ", b"x" * 65536)


# The port "closed": bound for as long as the server runs but never listening, so a connection to it
# is refused, and no other program on this machine (another test's server or proxy, side by side)
# can take it over and answer there.
held_closed = []


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held_closed.append(s)
    return s.getsockname()[1]


async def main(args):
    loop = asyncio.get_running_loop()
    good = context(args.cert, args.key)
    rogue = context(args.rogue_cert, args.rogue_key)
    named = context(args.named_cert, args.named_key)
    limit = None if args.bench else 64 * 1024 * 1024
    # Under Wine a 20 MB upload can take minutes; the server must not give up on it half way.
    idle = 900 if args.bench else 120
    ports = {}
    tokens = Tokens(args)

    def smtp(name, handler=None, script=False, size=limit, count=False, **kw):
        handler = handler or Handler(name, args)
        auth = Authenticator(handler, args.user, args.password, handler.scripted if script else None)
        return lambda: CountingSMTP(handler, hostname="localhost", data_size_limit=size, authenticator=auth,
                                    auth_required=True, loop=loop, timeout=idle, count=count, **kw)

    api = MailApi(args, tokens)
    api_server = await asyncio.start_server(api, "127.0.0.1", 0, ssl=good)
    args.api_port = api_server.sockets[0].getsockname()[1]
    token_endpoint = TokenEndpoint(args, tokens)
    token_server = await asyncio.start_server(token_endpoint, "127.0.0.1", 0, ssl=good)
    args.token_port = token_server.sockets[0].getsockname()[1]
    hostile_server = await asyncio.start_server(HostileHost(args), "127.0.0.2", 0, ssl=good)
    args.hostile_port = hostile_server.sockets[0].getsockname()[1]
    servers = [
        ("starttls", await loop.create_server(smtp("starttls", tls_context=good, require_starttls=True), "127.0.0.1", 0)),
        ("plain", await loop.create_server(smtp("plain", auth_require_tls=False), "127.0.0.1", 0)),
        ("smtps", await loop.create_server(smtp("smtps", auth_require_tls=False), "127.0.0.1", 0, ssl=good)),
        ("rogue", await loop.create_server(smtp("rogue", tls_context=rogue, require_starttls=True), "127.0.0.1", 0)),
        ("named", await loop.create_server(smtp("named", tls_context=named, require_starttls=True), "127.0.0.1", 0)),
        ("namedtoken", await asyncio.start_server(token_endpoint, "127.0.0.1", 0, ssl=named)),
        ("stall", await asyncio.start_server(stall(os.path.join(args.dir, "events.log")), "127.0.0.1", 0)),
        ("oauth", await loop.create_server(smtp("oauth", OAuthHandler("oauth", args, tokens), tls_context=good,
                                                require_starttls=True), "127.0.0.1", 0)),
        ("token", token_server),
        ("api", api_server),
        ("hostile", hostile_server),
        ("limited", await loop.create_server(smtp("limited", size=32768, count=True, auth_require_tls=False),
                                             "127.0.0.1", 0)),
        ("scripted", await loop.create_server(smtp("scripted", ScriptedHandler("scripted", args), script=True,
                                                   auth_require_tls=False), "127.0.0.1", 0)),
        ("noauth", await loop.create_server(
            lambda: CountingSMTP(NoAuthHandler("noauth", args), hostname="localhost", data_size_limit=limit, loop=loop,
                                 timeout=idle, tls_context=good, require_starttls=True), "127.0.0.1", 0)),
        ("flood", await asyncio.start_server(flood, "127.0.0.1", 0)),
        ("floodline", await asyncio.start_server(floodline, "127.0.0.1", 0)),
    ]
    for name, server in servers:
        ports[name] = server.sockets[0].getsockname()[1]
    ports["closed"] = closed_port()
    # The well-known ports on an address of our own, so that runs side by side do not meet.
    host = f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(2, 254)}"
    try:
        wellknown = [
            ("smtps465", await loop.create_server(smtp("smtps465", auth_require_tls=False), host, 465, ssl=good)),
            ("starttls587", await loop.create_server(smtp("starttls587", tls_context=good, require_starttls=True),
                                                     host, 587)),
        ]
        servers += wellknown
        ports["wellknown"] = host
        for name, server in wellknown:
            ports[name] = server.sockets[0].getsockname()[1]
    except OSError as error:
        print(f"smtp_test_server: no well-known ports on {host}: {error}", file=sys.stderr)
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
    p.add_argument("--named-cert", required=True)
    p.add_argument("--named-key", required=True)
    p.add_argument("--user", default="fax@kestrova.test")
    p.add_argument("--password", required=True)
    p.add_argument("--client-id", default="")
    p.add_argument("--client-secret", default="")
    p.add_argument("--refresh-token", default="")
    p.add_argument("--lifetime", type=float, default=1200)
    p.add_argument("--bench", action="store_true")
    args = p.parse_args()
    asyncio.run(main(args))
