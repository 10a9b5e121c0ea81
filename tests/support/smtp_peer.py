"""A real SMTP server for tests: aiosmtpd (Debian's python3-aiosmtpd, run by /usr/bin/python3).

Usage: smtp_peer.py '<json options>'. Prints "PORT <n>" once it serves, then runs until its
standard input is closed. Options:
  host            address to listen on (default 127.0.0.1)
  port            port to listen on (default: a free one)
  out             folder for what it saw: msg-<n>.json per message (mail_from, rcpt_tos, data,
                  tls, user, and subject, from_header, html as Python's mail parser reads
                  them) and auth.log with one line per AUTH command ("PLAIN tls=0")
  users           {"name": "password"}; an authenticator is installed when given
  auth_require_tls, auth_required, auth_exclude   as aiosmtpd's SMTP takes them (AUTH is
                  offered under implicit TLS only with auth_require_tls false)
  starttls        {"cert": ..., "key": ...}: offers STARTTLS with this certificate
  require_starttls
  implicit        {"cert": ..., "key": ...}: TLS from the first byte
  refuse          recipients refused with 550
"""
import email
import email.header
import email.policy
import json
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

opts = json.loads(sys.argv[1])
host = opts.get("host", "127.0.0.1")
out = opts["out"]
lock = threading.Lock()
count = [0]


def write_atomic(name, text):
    tmp = os.path.join(out, "." + name + ".tmp")
    with open(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, os.path.join(out, name))


def is_tls(server):
    return server.transport is not None and server.transport.get_extra_info("ssl_object") is not None


def log_auth(line):
    with lock, open(os.path.join(out, "auth.log"), "a") as f:
        f.write(line + "\n")


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in opts.get("refuse", []):
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with lock:
            count[0] += 1
            n = count[0]
        user = None
        if session.auth_data is not None and isinstance(session.auth_data, LoginPassword):
            user = session.auth_data.login.decode()
        # Python's own mail parser reads the message back: an oracle for the encoded words,
        # the base64 body and the header syntax.
        # (The From header goes through the older decoder: the address parser of the newer one
        # puts a blank between adjacent encoded words, which RFC 2047 says to drop.)
        parsed = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        raw_from = email.message_from_bytes(envelope.original_content)["From"]
        msg = {
            "subject": str(parsed["Subject"]),
            "from_header": str(email.header.make_header(email.header.decode_header(raw_from))),
            "html": parsed.get_content(),
            "content_type": parsed.get_content_type(),
            "defects": [repr(d) for d in parsed.defects],
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("latin-1"),
            "tls": is_tls(server),
            "user": user,
        }
        write_atomic("msg-%d.json" % n, json.dumps(msg))
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    users = opts.get("users", {})
    if isinstance(auth_data, LoginPassword):
        name, password = auth_data.login.decode(), auth_data.password.decode()
        if users.get(name) == password:
            return AuthResult(success=True, auth_data=auth_data)
    # handled=False: aiosmtpd answers 535 itself; handled=True would leave the client waiting.
    return AuthResult(success=False, handled=False)


class RecordingSMTP(SMTP):
    async def smtp_AUTH(self, arg):
        mech = arg.split()[0].upper() if arg else ""
        log_auth("%s tls=%d" % (mech, 1 if is_tls(self) else 0))
        return await SMTP.smtp_AUTH(self, arg)


# HELP and EHLO read these marks off the method.
for k, v in vars(SMTP.smtp_AUTH).items():
    setattr(RecordingSMTP.smtp_AUTH, k, v)


def context(spec):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(spec["cert"], spec["key"])
    return ctx


class PeerController(Controller):
    def factory(self):
        return RecordingSMTP(self.handler, **self.SMTP_kwargs)


kwargs = {
    "auth_require_tls": opts.get("auth_require_tls", True),
    "auth_required": opts.get("auth_required", False),
}
if "users" in opts:
    kwargs["authenticator"] = authenticator
if opts.get("auth_exclude"):
    kwargs["auth_exclude_mechanism"] = opts["auth_exclude"]
if "starttls" in opts:
    kwargs["tls_context"] = context(opts["starttls"])
    kwargs["require_starttls"] = opts.get("require_starttls", False)
ssl_context = context(opts["implicit"]) if "implicit" in opts else None

port = opts.get("port", 0)
if not port:
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        port = s.getsockname()[1]

controller = PeerController(Handler(), hostname=host, port=port, ssl_context=ssl_context, **kwargs)
controller.start()
print("PORT %d" % port, flush=True)
sys.stdin.read()
controller.stop()
