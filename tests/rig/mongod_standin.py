#!/usr/bin/python3
"""A stand-in for mongod, for tests: no MongoDB server exists in Debian or npm.

It reads the real server's options (--config YAML or command-line options), keeps its
users, databases and replica-set configuration in a JSON file inside dbPath, speaks the
wire protocol the real shell and drivers speak (OP_MSG, and OP_QUERY for the handshake),
authenticates with SCRAM-SHA-256, and ends with the real exit codes: 2 for bad options,
48 for a port in use, 100 for a missing or locked dbPath.

Packed into a server archive it is bin/mongod, with its modules in
lib/mongod-standin/standin/ and the version in lib/mongod-standin/VERSION; run from the
source tree it finds the modules beside itself. The shebang names /usr/bin/python3 so
that the process is called "mongod".
"""
import os
import sys


def _record_run():
    """With QUOMA_RIG_EXEC_LOG naming a folder, this run's argument vector goes there as
    mongod.XXXXXXXX (each argument followed by a NUL byte), as the rig's other programs
    record theirs (tests/rig/exec_log.sh)."""
    folder = os.environ.get("QUOMA_RIG_EXEC_LOG")
    if folder:
        import tempfile

        fd, _ = tempfile.mkstemp(prefix="mongod.", dir=folder)
        with os.fdopen(fd, "wb") as f:
            f.write(b"".join(os.fsencode(a) + b"\0" for a in sys.argv))


def _find_package():
    here = os.path.dirname(os.path.realpath(__file__))
    packed = os.path.join(here, "..", "lib", "mongod-standin")
    return packed if os.path.isdir(os.path.join(packed, "standin")) else here


if __name__ == "__main__":
    sys.dont_write_bytecode = True  # keeps the source tree and the install folder as they are
    _record_run()
    _root = _find_package()
    sys.path.insert(0, _root)
    from standin.server import main

    _version = "8.2.1"
    try:
        with open(os.path.join(_root, "VERSION"), encoding="utf-8") as f:
            _version = f.read().strip() or _version
    except OSError:
        pass
    sys.exit(main(sys.argv[1:], _version))
