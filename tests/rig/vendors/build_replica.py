#!/usr/bin/env python3
"""A replica of the vendors' download servers, written from the facts file
(tests/fixtures/vendor-downloads.json), never from the program's own sources.

    build_replica.py FACTS OUT

OUT/www/<host>/<path>  every archive at every address the facts say serves it, small
                       archives of the vendor's kind and layout; the vendor's checksum
                       lists in their own line forms; mongosh's JSON feed
OUT/routes.json        redirects (moved repositories, GitHub's asset host) and addresses
                       that answer a web page
OUT/digests.json       {service: {version: {"archive", "sha256"}}} of the replica's archives
OUT/hosts.txt          every host name the facts name, one a line
OUT/tls/               a test authority (ca.crt) and the server's key and certificate
"""
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import zipfile
from urllib.parse import unquote, urlsplit

FACTS, OUT = sys.argv[1], sys.argv[2]
WWW = os.path.join(OUT, "www")
MTIME = 1700000000
GITHUB_ASSETS = "https://objects.githubusercontent.com/github-production-release-asset/"
# The facts' note: the repository moved to astral-sh, GitHub redirects the old address.
MOVED = [("https://github.com/indygreg/python-build-standalone/",
          "https://github.com/astral-sh/python-build-standalone/")]
# The facts' note: MariaDB's old download site answers its "thank you" web page.
PAGES = ["https://downloads.mariadb.org/interstitial/"]


def sh(body):
    return "#!/bin/sh\n" + body + "\n"


# The fake Nginx source tree: configure keeps its prefix as nginx's does (empty: the
# program finds everything under -p), make builds objs/nginx, make install copies the
# vendor's layout under $(DESTDIR)<prefix>.
NGINX_CONFIGURE = sh("""prefix=/usr/local/nginx
for a in "$@"; do case "$a" in --prefix=*) prefix=${a#--prefix=} ;; esac; done
mkdir -p objs
printf '%s' "$prefix" >objs/prefix
printf '#!/bin/sh\\necho "nginx version: nginx/%s"\\n' "$(cat VERSION)" >objs/nginx""")
NGINX_INSTALL = sh("""p="$1$(cat objs/prefix)"
mkdir -p "$p/sbin" "$p/conf" "$p/html" "$p/logs"
cp objs/nginx "$p/sbin/nginx"
cp conf/nginx.conf conf/mime.types "$p/conf/"
cp html/index.html "$p/html/\"""")
NGINX_MAKEFILE = "default:\tbuild\n\nbuild:\n\tchmod 755 objs/nginx\n\ninstall: build\n\tsh ./install.sh \"$(DESTDIR)\"\n"


def tree_of(service, version, top):
    """(name, content, mode, link target) entries of an archive, below its top folder."""
    run = lambda what: (sh("echo '%s %s'" % (what, version)), 0o755, None)
    trees = {
        "nodejs": [("bin/node",) + run("node"), ("bin/npm", "", 0o777, "../lib/node_modules/npm/bin/npm-cli.js"),
                   ("lib/node_modules/npm/bin/npm-cli.js", "#!/usr/bin/env node\n", 0o755, None),
                   ("include/node/node.h", "/* node */\n", 0o644, None)],
        "python": [("bin/python3",) + run("Python"), ("lib/python3/os.py", "# os\n", 0o644, None)],
        "mysql": [("bin/mysqld",) + run("mysqld"), ("bin/mysql",) + run("mysql"),
                  ("share/english/errmsg.sys", "messages\n", 0o644, None),
                  ("support-files/mysql.server",) + run("mysql.server")],
        "mariadb": [("bin/mariadbd",) + run("mariadbd"), ("bin/mysqld", "", 0o777, "mariadbd"),
                    ("scripts/mysql_install_db",) + run("mysql_install_db"),
                    ("share/english/errmsg.sys", "messages\n", 0o644, None)],
        "postgresql": [("bin/postgres",) + run("postgres"), ("bin/initdb",) + run("initdb"),
                       ("lib/libpq.so.5", "ELF\n", 0o644, None),
                       ("share/postgresql.conf.sample", "# sample\n", 0o644, None)],
        "mongodb": [("bin/mongod",) + run("db version"), ("bin/mongos",) + run("mongos"),
                    ("LICENSE-Community.txt", "license\n", 0o644, None)],
        "mongosh": [("bin/mongosh",) + run("mongosh"), ("LICENSE-mongosh.txt", "license\n", 0o644, None)],
        "nginx": [("configure", NGINX_CONFIGURE, 0o755, None), ("Makefile", NGINX_MAKEFILE, 0o644, None),
                  ("install.sh", NGINX_INSTALL, 0o644, None), ("VERSION", version, 0o644, None),
                  ("conf/nginx.conf", "events {}\nhttp { server { listen 8080; } }\n", 0o644, None),
                  ("conf/mime.types", "types {}\n", 0o644, None),
                  ("html/index.html", "<h1>Welcome to nginx!</h1>\n", 0o644, None)],
    }
    return [(top + "/" + name, content, mode, link) for name, content, mode, link in trees[service]]


def top_folder(service, archive):
    if service == "python":
        return "python"  # the install_only builds
    return re.sub(r"\.(tar\.gz|tar\.xz|tgz|zip)$", "", archive)


def archive_bytes(service, version, archive):
    entries = tree_of(service, version, top_folder(service, archive))
    buf = io.BytesIO()
    mode = "w:xz" if archive.endswith(".tar.xz") else "w:gz"
    with tarfile.open(fileobj=buf, mode=mode, format=tarfile.GNU_FORMAT) as tar:
        folders = sorted({os.path.dirname(name) for name, *_ in entries})
        for folder in sorted({f for d in folders for f in [d[:i] for i in range(len(d)) if d[i] == "/"] + [d]}):
            info = tarfile.TarInfo(folder)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, MTIME
            tar.addfile(info)
        for name, content, mode, link in entries:
            info = tarfile.TarInfo(name)
            info.mode, info.mtime = mode, MTIME
            if link:
                info.type, info.linkname = tarfile.SYMTYPE, link
                tar.addfile(info)
            else:
                data = content.encode()
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def local_path(url):
    """Where the replica keeps what `url` answers, after the redirects it takes."""
    for old, new in MOVED:
        if url.startswith(old):
            url = new + url[len(old):]
    parts = urlsplit(url)
    if parts.netloc == "github.com" and "/releases/download/" in parts.path:
        owner_repo, rest = parts.path[1:].split("/releases/download/", 1)
        url = GITHUB_ASSETS + owner_repo + "/" + rest
        parts = urlsplit(url)
    return os.path.join(WWW, parts.netloc, unquote(parts.path).lstrip("/"))


def put(url, data):
    path = local_path(url)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def urls_in(node):
    if isinstance(node, dict):
        for value in node.values():
            yield from urls_in(value)
    elif isinstance(node, list):
        for value in node:
            yield from urls_in(value)
    elif isinstance(node, str):
        yield from re.findall(r"https://[^\s()'\"]+", node)


def serving(entry):
    """The addresses the facts say hold the archive."""
    urls = list(entry.get("addresses", []))
    urls += [v["url"] for v in entry.get("builtInAddressVerdicts", []) if v["verdict"] == "serves"]
    return list(dict.fromkeys(urls))


def decoy(name):
    return hashlib.sha256(("decoy " + name).encode()).hexdigest()


def main():
    facts = json.load(open(FACTS))["services"]
    digests, lists, feed_versions = {}, {}, []
    for service, versions in facts.items():
        for version, entry in versions.items():
            archive = entry["archive"]
            data = archive_bytes(service, version, archive)
            hexdigest = hashlib.sha256(data).hexdigest()
            digests.setdefault(service, {})[version] = {"archive": archive, "sha256": hexdigest}
            for url in serving(entry):
                put(url, data)
            digest = entry["digest"]
            if digest.get("checksumUrl"):
                name = "./" + archive if "./<archive>" in digest.get("format", "") else archive
                lines = lists.setdefault(digest["checksumUrl"], [])
                # Other files of the same release first: the archive is found by its name.
                lines += ["%s  %s.asc" % (decoy(archive), name), "%s  %s" % (hexdigest, name)]
            if digest.get("vendorSource"):
                base = entry["addresses"][0].rsplit("/", 1)[0] + "/"
                stem = archive[: -len("-linux-x64.tgz")]
                feed_versions.append({"version": version, "downloads": [
                    # A look-alike archive with another digest before the one asked for.
                    {"arch": "x64", "distro": "linux", "targets": ["rhel90"],
                     "archive": {"type": "tgz", "url": base + stem + "-linux-x64-openssl3.tgz",
                                 "sha256": decoy(stem + "-openssl3"), "sha1": "0" * 40}},
                    {"arch": "arm64", "distro": "linux",
                     "archive": {"type": "tgz", "url": base + stem + "-linux-arm64.tgz", "sha256": decoy(stem + "-arm64")}},
                    {"arch": "arm64", "distro": "darwin",
                     "archive": {"type": "zip", "url": base + stem + "-darwin-arm64.zip", "sha256": decoy(stem + "-darwin")}},
                    {"arch": "x64", "distro": "linux", "targets": ["linux"],
                     "archive": {"type": "tgz", "url": entry["addresses"][0], "sha256": hexdigest, "sha1": "1" * 40}},
                ]})
                feed_url = digest["vendorSource"]
    for url, lines in lists.items():
        put(url, ("\n".join(lines) + "\n").encode())
    if feed_versions:
        put(feed_url, json.dumps({"versions": feed_versions}, indent=1).encode())

    redirects = [{"prefix": old, "to": new, "status": 301} for old, new in MOVED]
    repos = {m.group(1) for url in urls_in(facts) for m in [re.match(r"https://github\.com/([^/]+/[^/]+)/releases/download/", url)] if m}
    for old, new in MOVED:
        repos.discard(old[len("https://github.com/"):-1])
    redirects += [{"prefix": "https://github.com/%s/releases/download/" % repo, "to": GITHUB_ASSETS + repo + "/", "status": 302}
                  for repo in sorted(repos)]
    json.dump({"redirects": redirects, "pages": PAGES}, open(os.path.join(OUT, "routes.json"), "w"), indent=1)
    json.dump(digests, open(os.path.join(OUT, "digests.json"), "w"), indent=1, sort_keys=True)

    hosts = sorted({urlsplit(url).hostname for url in urls_in(facts)} | {urlsplit(GITHUB_ASSETS).hostname})
    with open(os.path.join(OUT, "hosts.txt"), "w") as f:
        f.write("\n".join(hosts) + "\n")
    make_tls(hosts)


def make_tls(hosts):
    tls = os.path.join(OUT, "tls")
    os.makedirs(tls, exist_ok=True)
    run = lambda *args: subprocess.run(["openssl", *args], check=True, cwd=tls, capture_output=True)
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
        "-out", "ca.crt", "-days", "3650", "-subj", "/CN=Quoma test vendor authority",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
        "-out", "server.csr", "-subj", "/CN=vendor replica")
    with open(os.path.join(tls, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=" + ",".join("DNS:" + h for h in hosts) + "\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.crt", "-days", "3650", "-extfile", "server.ext")
    os.chmod(os.path.join(tls, "server.key"), 0o600)


if __name__ == "__main__":
    main()
