#!/usr/bin/python3
"""An independent XMPP client for the desktop walk: signs in to the local
service with its test CA and sends chat messages, or makes two accounts
each other's roster contacts.

  chat_partner.py --server 127.0.0.1:PORT --ca CA_FILE \
      send --jid USER@DOMAIN --password-file FILE --to JID --count N --text TEXT
  chat_partner.py --server 127.0.0.1:PORT --ca CA_FILE \
      befriend --jid A@DOMAIN --password-file FILE_A --jid B@DOMAIN --password-file FILE_B \
      [--name NAME]
  chat_partner.py --server 127.0.0.1:PORT --ca CA_FILE \
      presence --jid USER@DOMAIN --password-file FILE --of JID [--deadline S]

send: message i (1-based) reads "TEXT i" (just TEXT when N is 1); the
program returns once the server has taken every message (the stream is
closed after its send queue is empty). befriend: both accounts subscribe
to each other, so that each is in the other's roster with subscription
"both"; with --name, A's roster item of B carries that name. presence: waits until a contact (JID, in the roster) shows an
available resource, and prints it. Exit status 0 on success, 1 on a failure (said on standard error).
"""
import argparse
import asyncio
import logging
import ssl
import sys

# Before the import: slixmpp warns about its stringprep at import time.
logging.basicConfig(level=logging.CRITICAL)
import slixmpp  # noqa: E402

DEADLINE_S = 30


class Account(slixmpp.ClientXMPP):
    def __init__(self, jid, password, ca_file):
        super().__init__(jid, password)
        self.ssl_context = ssl.create_default_context(cafile=ca_file)
        self.auto_authorize = True
        self.auto_subscribe = True
        self.ready = asyncio.get_event_loop().create_future()
        self.add_event_handler("session_start", self._session_start)
        self.add_event_handler("failed_auth", lambda _: self._fail("authentication failed"))
        self.add_event_handler("connection_failed", lambda e: self._fail("connection failed: %s" % e))

    def _fail(self, why):
        if not self.ready.done():
            self.ready.set_exception(RuntimeError("%s: %s" % (self.boundjid.bare, why)))

    async def _session_start(self, _):
        self.send_presence()
        await self.get_roster()
        if not self.ready.done():
            self.ready.set_result(True)

    async def sign_in(self, server):
        host, port = server.rsplit(":", 1)
        self.connect(address=(host, int(port)), force_starttls=True)
        await asyncio.wait_for(self.ready, DEADLINE_S)

    async def sign_out(self):
        await self.disconnect(wait=DEADLINE_S)


def read_password(path):
    with open(path, encoding="utf-8") as f:
        return f.readline().strip()


async def send(args):
    account = Account(args.jid[0], read_password(args.password_file[0]), args.ca)
    await account.sign_in(args.server)
    for i in range(1, args.count + 1):
        body = args.text if args.count == 1 else "%s %d" % (args.text, i)
        account.send_message(mto=args.to, mbody=body, mtype="chat")
    await account.sign_out()


async def befriend(args):
    if len(args.jid) != 2 or len(args.password_file) != 2:
        raise RuntimeError("befriend takes two --jid and two --password-file")
    a, b = (Account(j, read_password(p), args.ca) for j, p in zip(args.jid, args.password_file))
    await a.sign_in(args.server)
    await b.sign_in(args.server)
    a.send_presence_subscription(pto=b.boundjid.bare)

    def mutual():
        return (a.client_roster[b.boundjid.bare]["subscription"] == "both" and
                b.client_roster[a.boundjid.bare]["subscription"] == "both")

    for _ in range(DEADLINE_S * 20):
        if mutual():
            break
        await asyncio.sleep(0.05)
    if not mutual():
        raise RuntimeError("the subscriptions were not both made")
    if args.name:
        await a.update_roster(b.boundjid.bare, name=args.name, timeout=DEADLINE_S)
    await a.sign_out()
    await b.sign_out()


async def presence(args):
    account = Account(args.jid[0], read_password(args.password_file[0]), args.ca)
    seen = asyncio.get_event_loop().create_future()

    def available(stanza):
        if stanza["from"].bare == args.of and stanza["type"] in ("available", "") and not seen.done():
            seen.set_result(str(stanza["from"]))

    account.add_event_handler("presence_available", available)
    await account.sign_in(args.server)
    try:
        print(await asyncio.wait_for(seen, args.deadline))
    except asyncio.TimeoutError:
        raise RuntimeError("no available presence of %s within %d s" % (args.of, args.deadline))
    finally:
        await account.sign_out()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("action", choices=["send", "befriend", "presence"])
    parser.add_argument("--jid", action="append", required=True)
    parser.add_argument("--password-file", action="append", required=True)
    parser.add_argument("--to")
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--text", default="hello")
    parser.add_argument("--of")
    parser.add_argument("--name")
    parser.add_argument("--deadline", type=int, default=DEADLINE_S)
    args = parser.parse_args()
    action = {"send": send, "befriend": befriend, "presence": presence}[args.action]
    try:
        asyncio.get_event_loop().run_until_complete(action(args))
    except Exception as e:  # one line for the test's failure message
        print("chat_partner: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
