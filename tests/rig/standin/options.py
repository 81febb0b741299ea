"""mongod's options: the YAML configuration file and the command line, which wins."""
import yaml


class BadOptions(Exception):
    """Exit code 2, as mongod's EXIT_BADOPTIONS."""


class Options:
    def __init__(self):
        self.port = 27017
        self.bind_ip = "127.0.0.1"
        self.bind_ip_all = False
        self.dbpath = "/data/db"
        self.logpath = None
        self.logappend = False
        self.pidfilepath = None
        self.repl_set = None
        self.keyfile = None
        self.auth = False
        self.fork = False
        self.config = None
        self.version = False
        self.help = False

    def bind_addresses(self):
        if self.bind_ip_all:
            return ["0.0.0.0"]
        return [item.strip() for item in str(self.bind_ip).split(",") if item.strip()]


# Command-line options that take a value: name -> attribute and converter.
_VALUED = {
    "config": ("config", str), "f": ("config", str),
    "port": ("port", None), "bind_ip": ("bind_ip", str), "unixSocketPrefix": (None, str),
    "dbpath": ("dbpath", str), "logpath": ("logpath", str),
    "pidfilepath": ("pidfilepath", str), "replSet": ("repl_set", str),
    "keyFile": ("keyfile", str),
}
_FLAGS = {
    "auth": ("auth", True), "noauth": ("auth", False), "logappend": ("logappend", True),
    "fork": ("fork", True), "bind_ip_all": ("bind_ip_all", True), "version": ("version", True),
    "help": ("help", True), "h": ("help", True), "quiet": (None, None), "ipv6": (None, None),
    "nounixsocket": (None, None),
}

# Configuration keys: dotted name -> attribute and converter; None ignores the key.
_CONFIG_KEYS = {
    "storage.dbPath": ("dbpath", str),
    "systemLog.destination": (None, None),
    "systemLog.path": ("logpath", str),
    "systemLog.logAppend": ("logappend", bool),
    "systemLog.quiet": (None, None),
    "systemLog.verbosity": (None, None),
    "net.port": ("port", None),
    "net.bindIp": ("bind_ip", str),
    "net.bindIpAll": ("bind_ip_all", bool),
    "net.ipv6": (None, None),
    "processManagement.pidFilePath": ("pidfilepath", str),
    "processManagement.fork": ("fork", bool),
    "processManagement.timeZoneInfo": (None, None),
    "replication.replSetName": ("repl_set", str),
    "replication.oplogSizeMB": (None, None),
    "security.keyFile": ("keyfile", str),
    "security.authorization": ("auth", "authorization"),
    "storage.engine": (None, None),
}
_IGNORED_SECTIONS = ("storage.wiredTiger", "storage.journal", "net.unixDomainSocket", "operationProfiling",
                     "setParameter", "net.tls")


def _port(value, name):
    if isinstance(value, bool):
        raise BadOptions(f"Bad value for {name}: {value!r}")
    if isinstance(value, int) or (isinstance(value, str) and value.isdigit()):
        port = int(value)
        if 0 <= port <= 65535:
            return port
    raise BadOptions(f"Error parsing option \"{name}\" as int: Bad digit \"{value}\"")


def _apply(options, attr, conv, value, name):
    if attr is None:
        return
    if conv is None:
        value = _port(value, name)
    elif conv == "authorization":
        if value not in ("enabled", "disabled"):
            raise BadOptions(f"Bad value for security.authorization: {value}")
        value = value == "enabled"
    elif conv is bool:
        if not isinstance(value, bool):
            raise BadOptions(f"Bad value for {name}: {value!r}")
    else:
        if not isinstance(value, (str, int, float)) or isinstance(value, bool):
            raise BadOptions(f"Bad value for {name}: {value!r}")
        value = conv(value)
    setattr(options, attr, value)


def _flatten(node, prefix, out):
    for key, value in node.items():
        name = f"{prefix}.{key}" if prefix else str(key)
        if name in _CONFIG_KEYS or any(name == s or name.startswith(s + ".") for s in _IGNORED_SECTIONS):
            out[name] = value
        elif isinstance(value, dict):
            _flatten(value, name, out)
        else:
            raise BadOptions(f"Unrecognized option: {name}")


def read_config(path, options):
    try:
        with open(path, encoding="utf-8") as f:
            doc = yaml.safe_load(f)
    except OSError as e:
        raise BadOptions(f"Error reading config file: {e.strerror}")
    except yaml.YAMLError as e:
        raise BadOptions(f"Error parsing YAML config file: {e}")
    if doc is None:
        return
    if not isinstance(doc, dict):
        raise BadOptions("Error parsing YAML config file: not a map")
    flat = {}
    _flatten(doc, "", flat)
    for name, value in flat.items():
        attr, conv = _CONFIG_KEYS.get(name, (None, None))
        _apply(options, attr, conv, value, name)


def parse(argv):
    """Options from the command line over those of --config."""
    given = []
    i = 0
    while i < len(argv):
        arg = argv[i]
        if not arg.startswith("-"):
            raise BadOptions("Error parsing command line: too many positional options have been specified")
        name, eq, value = arg.lstrip("-").partition("=")
        if name in _FLAGS:
            given.append((name, None))
        elif name in _VALUED:
            if not eq:
                i += 1
                if i >= len(argv):
                    raise BadOptions(f"Error parsing command line: the required argument for option '--{name}' is missing")
                value = argv[i]
            given.append((name, value))
        else:
            raise BadOptions(f"Error parsing command line: unrecognised option '{arg}'")
        i += 1
    options = Options()
    for name, value in given:
        if _VALUED.get(name, (None,))[0] == "config":
            options.config = value
            read_config(value, options)
    for name, value in given:
        if name in _FLAGS:
            attr, flag = _FLAGS[name]
            if attr:
                setattr(options, attr, flag)
        elif _VALUED[name][0] != "config":
            attr, conv = _VALUED[name]
            _apply(options, attr, conv, value, "--" + name)
    # A key file turns access control on, as with the real server.
    if options.keyfile:
        options.auth = True
    return options
