"""SCRAM-SHA-256 (RFC 5802, RFC 7677) as mongod runs it: credentials made at createUser,
a saslStart/saslContinue conversation per connection."""
import base64
import hashlib
import hmac
import os

try:
    from pymongo.saslprep import saslprep
except ImportError:  # pragma: no cover - Debian's python3-pymongo ships it
    def saslprep(text):
        return text

MECHANISM = "SCRAM-SHA-256"
ITERATIONS = 15000


class AuthFailed(Exception):
    pass


def _b64(data):
    return base64.b64encode(data).decode("ascii")


def _hmac(key, msg):
    return hmac.new(key, msg, hashlib.sha256).digest()


def make_credentials(password):
    salt = os.urandom(28)
    salted = hashlib.pbkdf2_hmac("sha256", saslprep(password).encode("utf-8"), salt, ITERATIONS)
    client_key = _hmac(salted, b"Client Key")
    return {
        "iterationCount": ITERATIONS,
        "salt": _b64(salt),
        "storedKey": _b64(hashlib.sha256(client_key).digest()),
        "serverKey": _b64(_hmac(salted, b"Server Key")),
    }


def _attributes(text):
    out = {}
    for part in text.split(","):
        if len(part) >= 2 and part[1] == "=":
            out[part[0]] = part[2:]
    return out


def _unescape_name(name):
    return name.replace("=2C", ",").replace("=3D", "=")


class Conversation:
    """One authentication attempt. `lookup(user)` gives the stored credentials or None;
    an unknown user runs the whole exchange and fails at its end, as mongod does."""

    def __init__(self, payload, lookup):
        text = bytes(payload).decode("utf-8")
        parts = text.split(",", 2)
        if len(parts) != 3 or parts[0] not in ("n", "y"):
            raise AuthFailed("invalid client-first message")
        self.client_first_bare = parts[2]
        attrs = _attributes(self.client_first_bare)
        if "n" not in attrs or "r" not in attrs:
            raise AuthFailed("invalid client-first message")
        self.user = _unescape_name(attrs["n"])
        self.credentials = lookup(self.user)
        known = self.credentials or make_credentials(os.urandom(16).hex())
        self.nonce = attrs["r"] + _b64(os.urandom(24))
        self.server_first = f"r={self.nonce},s={known['salt']},i={known['iterationCount']}"
        self.done = False
        self.verified = False

    def first_reply(self):
        return self.server_first.encode("utf-8")

    def final_reply(self, payload):
        """The server-final message; raises AuthFailed on a wrong proof or user."""
        text = bytes(payload).decode("utf-8")
        head, sep, proof = text.rpartition(",p=")
        attrs = _attributes(head)
        if not sep or attrs.get("r") != self.nonce or self.credentials is None:
            raise AuthFailed("Authentication failed.")
        stored_key = base64.b64decode(self.credentials["storedKey"])
        auth_message = f"{self.client_first_bare},{self.server_first},{head}".encode("utf-8")
        signature = _hmac(stored_key, auth_message)
        client_key = bytes(a ^ b for a, b in zip(base64.b64decode(proof), signature))
        if len(client_key) != len(stored_key) or not hmac.compare_digest(hashlib.sha256(client_key).digest(),
                                                                          stored_key):
            raise AuthFailed("Authentication failed.")
        self.verified = True
        server_key = base64.b64decode(self.credentials["serverKey"])
        return f"v={_b64(_hmac(server_key, auth_message))}".encode("utf-8")
