"""The command table. A handler takes (ctx, session, body, db) and returns the reply
fields (ok is added), or raises CommandError. Register further commands with @command;
the `auth` flag says whether access control applies, `localhost_exception` whether a
loopback client may run it while no user exists at all."""
import datetime
import os
import platform
import socket

from bson.binary import Binary

from . import scram


class CommandError(Exception):
    def __init__(self, code, code_name, message):
        super().__init__(message)
        self.code = code
        self.code_name = code_name
        self.message = message


class Entry:
    def __init__(self, handler, auth, localhost_exception, mutates):
        self.handler = handler
        self.auth = auth
        self.localhost_exception = localhost_exception
        self.mutates = mutates


COMMANDS = {}


def command(*names, auth=True, localhost_exception=False, mutates=False):
    def register(handler):
        for name in names:
            COMMANDS[name] = Entry(handler, auth, localhost_exception, mutates)
        return handler
    return register


class Session:
    """One client connection: its id, whether it came over loopback, who it authenticated as."""

    def __init__(self, connection_id, loopback):
        self.id = connection_id
        self.loopback = loopback
        self.users = []  # (db, user)
        self.conversation = None
        self.skip_empty_exchange = False


def run(ctx, session, body):
    if not body:
        return _error(CommandError(59, "CommandNotFound", "no such command: ''"))
    name = next(iter(body))
    db = body.get("$db", "admin")
    entry = COMMANDS.get(name)
    if entry is None:
        return _error(CommandError(59, "CommandNotFound", f"no such command: '{name}'"))
    ctx.log("D1", "COMMAND", 51803, "Command received", {"command": name, "db": db})
    if not authorized(ctx, session, entry):
        return _error(CommandError(13, "Unauthorized", f"Command {name} requires authentication"))
    try:
        with ctx.state.lock:
            reply = entry.handler(ctx, session, body, db) or {}
            if entry.mutates:
                ctx.state.save()
    except CommandError as e:
        return _error(e)
    reply["ok"] = 1.0
    return reply


def authorized(ctx, session, entry):
    if not ctx.options.auth or not entry.auth or session.users:
        return True
    return entry.localhost_exception and session.loopback and not ctx.state.users


def _error(e):
    return {"ok": 0.0, "errmsg": e.message, "code": e.code, "codeName": e.code_name}


def _now():
    return datetime.datetime.now(datetime.timezone.utc)


# Handshake and server information.

@command("hello", "isMaster", "ismaster", auth=False)
def _hello(ctx, session, body, db):
    primary = ctx.is_primary()
    reply = {"isWritablePrimary" if "hello" in body else "ismaster": primary}
    if body.get("helloOk"):
        reply["helloOk"] = True
    reply.update(ctx.replset_fields())
    reply.update({
        "maxBsonObjectSize": 16777216, "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000,
        "localTime": _now(), "logicalSessionTimeoutMinutes": 30, "connectionId": session.id,
        "minWireVersion": 0, "maxWireVersion": ctx.wire_version(), "readOnly": False,
    })
    if "saslSupportedMechs" in body:
        reply["saslSupportedMechs"] = [scram.MECHANISM]
    return reply


@command("buildInfo", "buildinfo", auth=False)
def _build_info(ctx, session, body, db):
    parts = [int(p) if p.isdigit() else 0 for p in ctx.version.split(".")[:3]]
    return {
        "version": ctx.version, "gitVersion": "0" * 40, "modules": [], "allocator": "system",
        "javascriptEngine": "none", "sysInfo": "deprecated", "versionArray": parts + [0] * (4 - len(parts)),
        "openssl": {"running": "OpenSSL 3.0", "compiled": "OpenSSL 3.0"},
        "buildEnvironment": {"distmod": "debian12", "distarch": "x86_64", "target_arch": "x86_64"},
        "bits": 64, "debug": False, "maxBsonObjectSize": 16777216, "storageEngines": ["wiredTiger"],
    }


@command("ping", auth=False)
def _ping(ctx, session, body, db):
    return {}


@command("endSessions", "killSessions", "logout", auth=False)
def _nothing(ctx, session, body, db):
    return {}


@command("whatsmyuri", auth=False)
def _whatsmyuri(ctx, session, body, db):
    return {"you": "127.0.0.1:0"}


@command("connectionStatus", auth=False)
def _connection_status(ctx, session, body, db):
    users = [{"user": u, "db": d} for d, u in session.users]
    return {"authInfo": {"authenticatedUsers": users, "authenticatedUserRoles": []}}


@command("getCmdLineOpts")
def _cmdline(ctx, session, body, db):
    return {"argv": ["mongod"] + ctx.argv, "parsed": ctx.parsed_options()}


@command("getParameter")
def _get_parameter(ctx, session, body, db):
    major_minor = ".".join(ctx.version.split(".")[:2])
    reply = {}
    if body.get("featureCompatibilityVersion") or body.get("getParameter") == "*":
        reply["featureCompatibilityVersion"] = {"version": major_minor}
    return reply


@command("getLog")
def _get_log(ctx, session, body, db):
    if body.get("getLog") == "*":
        return {"names": ["global", "startupWarnings"]}
    return {"totalLinesWritten": 0, "log": []}


@command("hostInfo")
def _host_info(ctx, session, body, db):
    return {"system": {"hostname": socket.gethostname(), "cpuArch": platform.machine(), "numCores": os.cpu_count()},
            "os": {"type": "Linux", "name": "Debian"}, "extra": {}}


@command("fsync", mutates=True)
def _fsync(ctx, session, body, db):
    return {"numFiles": 1}


@command("shutdown")
def _shutdown(ctx, session, body, db):
    ctx.request_shutdown()
    return {}


# Authentication.

@command("saslStart", auth=False)
def _sasl_start(ctx, session, body, db):
    mechanism = body.get("mechanism")
    if mechanism != scram.MECHANISM:
        raise CommandError(334, "MechanismUnavailable", f"Received authentication for mechanism {mechanism} "
                           "which is not enabled")
    try:
        session.conversation = scram.Conversation(body.get("payload", b""),
                                                  lambda user: _credentials(ctx, db, user))
    except scram.AuthFailed:
        raise CommandError(18, "AuthenticationFailed", "Authentication failed.")
    session.conversation.db = db
    session.skip_empty_exchange = bool((body.get("options") or {}).get("skipEmptyExchange"))
    return {"conversationId": 1, "done": False, "payload": Binary(session.conversation.first_reply())}


def _credentials(ctx, db, user):
    record = ctx.state.find_user(db, user)
    return record["credentials"] if record else None


@command("saslContinue", auth=False)
def _sasl_continue(ctx, session, body, db):
    conv = session.conversation
    if conv is None:
        raise CommandError(17, "ProtocolError", "No SASL session state found")
    if conv.verified:  # the client's empty last step
        session.conversation = None
        return {"conversationId": 1, "done": True, "payload": Binary(b"")}
    try:
        final = conv.final_reply(body.get("payload", b""))
    except scram.AuthFailed:
        session.conversation = None
        ctx.log("I", "ACCESS", 5286307, "Failed to authenticate", {"user": conv.user, "db": conv.db,
                                                                   "mechanism": scram.MECHANISM})
        raise CommandError(18, "AuthenticationFailed", "Authentication failed.")
    session.users.append((conv.db, conv.user))
    ctx.log("I", "ACCESS", 5286306, "Successfully authenticated", {"user": conv.user, "db": conv.db})
    if session.skip_empty_exchange:
        session.conversation = None
        return {"conversationId": 1, "done": True, "payload": Binary(final)}
    return {"conversationId": 1, "done": False, "payload": Binary(final)}
