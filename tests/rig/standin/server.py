"""Start-up in the real server's order (options, log, key file, dbPath and its lock, pid
file, listeners), the connection loop, and shutdown on SIGTERM/SIGINT or the shutdown
command."""
import datetime
import errno
import fcntl
import json
import os
import re
import signal
import socket
import sys
import threading

from . import commands, data, options as opts, replset, users, wire  # noqa: F401 (they register commands)

EXIT_CLEAN = 0
EXIT_FAILURE = 1
EXIT_BADOPTIONS = 2
EXIT_NET_ERROR = 48
EXIT_UNCAUGHT = 100  # DBPathInUse, NonExistentPath

# maxWireVersion by major.minor; later versions take the last.
_WIRE = [((6, 0), 17), ((7, 0), 21), ((8, 0), 25), ((8, 2), 27)]


class Exit(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Logger:
    """Structured JSON lines like mongod's, into the log file or standard output."""

    def __init__(self, path, append):
        self.lock = threading.Lock()
        if path:
            if not append and os.path.exists(path):
                stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H-%M-%S")
                os.rename(path, f"{path}.{stamp}")
            self.out = open(path, "a", encoding="utf-8")
        else:
            self.out = sys.stdout

    def __call__(self, severity, component, log_id, msg, attr=None, ctx="conn"):
        line = {"t": {"$date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")},
                "s": severity, "c": component, "id": log_id, "ctx": ctx, "msg": msg}
        if attr:
            line["attr"] = attr
        with self.lock:
            self.out.write(json.dumps(line, default=str, separators=(",", ":")) + "\n")
            self.out.flush()


class Context:
    """What the command handlers see of the server."""

    def __init__(self, argv, options, version, log):
        self.argv = argv
        self.options = options
        self.version = version
        self.log = log
        self.state = None
        self.shutdown = threading.Event()

    def wire_version(self):
        nums = tuple(int(p) for p in re.findall(r"\d+", self.version)[:2]) or (8, 0)
        best = _WIRE[0][1]
        for at, wire_version in _WIRE:
            if nums >= at:
                best = wire_version
        return best

    def is_primary(self):
        return not self.options.repl_set or self.state.replset is not None

    def replset_fields(self):
        return replset.hello_fields(self)

    def host_and_port(self):
        first = self.options.bind_addresses()[0]
        host = socket.gethostname() if first in ("0.0.0.0", "::") else first
        return f"[{host}]:{self.options.port}" if ":" in host else f"{host}:{self.options.port}"

    def parsed_options(self):
        o = self.options
        parsed = {"net": {"port": o.port, "bindIp": o.bind_ip}, "storage": {"dbPath": o.dbpath}}
        if o.config:
            parsed["config"] = o.config
        if o.logpath:
            parsed["systemLog"] = {"destination": "file", "path": o.logpath, "logAppend": o.logappend}
        if o.repl_set:
            parsed["replication"] = {"replSetName": o.repl_set}
        if o.auth or o.keyfile:
            parsed["security"] = {"authorization": "enabled" if o.auth else "disabled"}
            if o.keyfile:
                parsed["security"]["keyFile"] = o.keyfile
        return parsed

    def request_shutdown(self):
        self.shutdown.set()


def _fatal(log, code, component, log_id, msg, attr=None):
    log("F" if code == EXIT_UNCAUGHT else "E", component, log_id, msg, attr, ctx="initandlisten")
    log("I", "CONTROL", 20565, "Now exiting", ctx="initandlisten")
    log("I", "CONTROL", 23138, "Shutting down", {"exitCode": code}, ctx="initandlisten")
    raise Exit(code)


def _check_keyfile(path, log):
    try:
        st = os.stat(path)
        with open(path, encoding="ascii", errors="replace") as f:
            key = "".join(f.read().split())
    except OSError as e:
        _fatal(log, EXIT_FAILURE, "ACCESS", 20254, f"Error reading file {path}: {e.strerror}")
    if st.st_mode & 0o077:
        _fatal(log, EXIT_FAILURE, "ACCESS", 20255, f"permissions on {path} are too open")
    if not 6 <= len(key) <= 1024 or not re.fullmatch(r"[A-Za-z0-9+/=]*", key):
        _fatal(log, EXIT_FAILURE, "ACCESS", 20256, f"invalid char in key file {path}")


def _lock_dbpath(options, log):
    dbpath = options.dbpath
    if not os.path.isdir(dbpath):
        _fatal(log, EXIT_UNCAUGHT, "CONTROL", 20557, "DBException in initAndListen, terminating",
               {"error": f"NonExistentPath: Data directory {dbpath} not found. Create the missing directory or "
                         "specify another path using (1) the --dbpath command line option, or (2) by adding the "
                         "'storage.dbPath' option in the configuration file."})
    lock_path = os.path.join(dbpath, "mongod.lock")
    fd = os.open(lock_path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        os.close(fd)
        _fatal(log, EXIT_UNCAUGHT, "CONTROL", 20557, "DBException in initAndListen, terminating",
               {"error": f"DBPathInUse: Unable to lock the lock file: {lock_path} ({e.strerror}). Another mongod "
                         f"instance is already running on the {dbpath} directory"})
    os.ftruncate(fd, 0)
    os.write(fd, f"{os.getpid()}\n".encode())
    return fd


def _listen(options, log):
    listeners = []
    for address in options.bind_addresses():
        # A full path is a unix socket, as mongod reads net.bindIp: no TCP for it.
        if address.startswith("/"):
            listeners.append(_listen_unix(address, log))
            continue
        host = "127.0.0.1" if address == "localhost" else address
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        sock = socket.socket(family, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            sock.bind((host, options.port))
            sock.listen(128)
        except OSError as e:
            sock.close()
            name = "Address already in use" if e.errno == errno.EADDRINUSE else e.strerror
            _fatal(log, EXIT_NET_ERROR, "NETWORK", 23024, "Failed to set up listener",
                   {"error": {"code": 9001, "codeName": "SocketException", "errmsg": name}})
        listeners.append(sock)
    return listeners


def _listen_unix(path, log):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        if os.path.exists(path):
            os.unlink(path)
        sock.bind(path)
        sock.listen(128)
    except OSError as e:
        sock.close()
        _fatal(log, EXIT_NET_ERROR, "NETWORK", 23024, "Failed to set up listener",
               {"error": {"code": 9001, "codeName": "SocketException", "errmsg": e.strerror}})
    return sock


def _serve_connection(ctx, sock, session):
    try:
        while not ctx.shutdown.is_set():
            request = wire.read_request(sock)
            if request is None:
                return
            reply = commands.run(ctx, session, request.body)
            if not request.more_to_come:
                sock.sendall(wire.encode_reply(request, reply))
    except (OSError, wire.ProtocolError):
        return
    finally:
        sock.close()


def _accept_loop(ctx, listener, counter):
    while not ctx.shutdown.is_set():
        try:
            sock, peer = listener.accept()
        except OSError:
            return
        connection_id = next(counter)
        # A unix socket's peer is on this machine.
        loopback = not isinstance(peer, tuple) or peer[0] in ("127.0.0.1", "::1") or peer[0].startswith("127.")
        session = commands.Session(connection_id, loopback)
        threading.Thread(target=_serve_connection, args=(ctx, sock, session), daemon=True).start()


def _start(argv, version):
    try:
        options = opts.parse(argv)
    except opts.BadOptions as e:
        print(e, file=sys.stderr)
        print("try 'mongod --help' for more information", file=sys.stderr)
        raise Exit(EXIT_BADOPTIONS)
    if options.version:
        print(f"db version v{version}")
        raise Exit(EXIT_CLEAN)
    if options.help:
        print("Usage: mongod [options] (a stand-in for tests)")
        raise Exit(EXIT_CLEAN)
    if options.fork:
        print("--fork is not supported by this stand-in", file=sys.stderr)
        raise Exit(EXIT_BADOPTIONS)
    try:
        log = Logger(options.logpath, options.logappend)
    except OSError as e:
        print(f"Failed to open log file {options.logpath}: {e.strerror}", file=sys.stderr)
        raise Exit(EXIT_FAILURE)
    ctx = Context(argv, options, version, log)
    log("I", "CONTROL", 4615611, "MongoDB starting",
        {"pid": os.getpid(), "port": options.port, "dbPath": options.dbpath, "architecture": "64-bit"},
        ctx="initandlisten")
    if options.keyfile:
        _check_keyfile(options.keyfile, log)
    lock_fd = _lock_dbpath(options, log)
    if options.pidfilepath:
        with open(options.pidfilepath, "w", encoding="ascii") as f:
            f.write(f"{os.getpid()}\n")
    from .state import State
    ctx.state = State(options.dbpath)
    listeners = _listen(options, log)
    return ctx, listeners, lock_fd


def main(argv, version):
    try:
        ctx, listeners, lock_fd = _start(argv, version)
    except Exit as e:
        return e.code
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda signum, frame: ctx.request_shutdown())
    counter = iter(range(1, 1 << 62))
    for listener in listeners:
        threading.Thread(target=_accept_loop, args=(ctx, listener, counter), daemon=True).start()
    ctx.log("I", "NETWORK", 23016, "Waiting for connections", {"port": ctx.options.port, "ssl": "off"},
            ctx="listener")
    while not ctx.shutdown.wait(0.5):
        pass
    ctx.log("I", "CONTROL", 23377, "Received signal or shutdown command", ctx="SignalHandler")
    for listener in listeners:
        if listener.family == socket.AF_UNIX:
            try:
                os.unlink(listener.getsockname())
            except OSError:
                pass
        listener.close()
    ctx.state.save()
    os.ftruncate(lock_fd, 0)
    os.close(lock_fd)
    ctx.log("I", "CONTROL", 20565, "Now exiting", ctx="SignalHandler")
    ctx.log("I", "CONTROL", 23138, "Shutting down", {"exitCode": EXIT_CLEAN}, ctx="SignalHandler")
    return EXIT_CLEAN
