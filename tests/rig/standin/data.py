"""Databases, collections and documents: enough for listDatabases, listCollections,
create, insert, find, count, drop and dropDatabase."""
import uuid

import bson
from bson.binary import Binary, UUID_SUBTYPE
from bson.int64 import Int64
from bson.objectid import ObjectId

from .commands import CommandError, command

# Present on every real server; admin once it holds users.
_SYSTEM = {"config": ["system.sessions"], "local": ["startup_log"]}
_PAGE = 4096


def _check_db_name(db):
    if not db or len(db) > 63 or any(c in db for c in "/\\. \"$\x00"):
        raise CommandError(73, "InvalidNamespace", f"Invalid database name: '{db}'")


def _check_collection_name(db, name):
    if not isinstance(name, str) or not name or "$" in name or "\x00" in name or name.startswith("."):
        raise CommandError(73, "InvalidNamespace", f"Invalid collection name: {db}.{name}")


def _collections(ctx, db):
    names = dict((n, []) for n in _SYSTEM.get(db, []))
    if db == "admin" and ctx.state.users_of():
        names["system.users"] = []
        names["system.version"] = []
    names.update(ctx.state.collections(db))
    return names


def _size(ctx, db):
    colls = _collections(ctx, db)
    docs = sum(len(bson.encode(d)) for c in colls.values() for d in c)
    return Int64(2 * _PAGE * len(colls) + (docs + _PAGE - 1) // _PAGE * _PAGE)


def _databases(ctx):
    names = set(ctx.state.databases) | set(_SYSTEM)
    if ctx.state.users_of():
        names.add("admin")
    return sorted(names)


@command("listDatabases")
def _list_databases(ctx, session, body, db):
    entries = []
    total = 0
    for name in _databases(ctx):
        size = _size(ctx, name)
        total += size
        entries.append({"name": name} if body.get("nameOnly") else
                       {"name": name, "sizeOnDisk": size, "empty": False})
    wanted = (body.get("filter") or {}).get("name")
    if wanted is not None:
        entries = [e for e in entries if e["name"] == wanted]
    if body.get("nameOnly"):
        return {"databases": entries}
    return {"databases": entries, "totalSize": Int64(total), "totalSizeMb": Int64(total // (1 << 20))}


@command("listCollections")
def _list_collections(ctx, session, body, db):
    _check_db_name(db)
    wanted = (body.get("filter") or {}).get("name")
    batch = []
    for name in _collections(ctx, db):
        if wanted is not None and name != wanted:
            continue
        if body.get("nameOnly"):
            batch.append({"name": name, "type": "collection"})
        else:
            batch.append({"name": name, "type": "collection", "options": {},
                          "info": {"readOnly": False, "uuid": Binary(uuid.uuid4().bytes, UUID_SUBTYPE)},
                          "idIndex": {"v": 2, "key": {"_id": 1}, "name": "_id_"}})
    return {"cursor": {"id": Int64(0), "ns": f"{db}.$cmd.listCollections", "firstBatch": batch}}


@command("create", mutates=True)
def _create(ctx, session, body, db):
    _check_db_name(db)
    name = body.get("create")
    _check_collection_name(db, name)
    if name in _collections(ctx, db) or not ctx.state.create_collection(db, name):
        raise CommandError(48, "NamespaceExists", f"Collection {db}.{name} already exists.")
    return {}


@command("insert", mutates=True)
def _insert(ctx, session, body, db):
    _check_db_name(db)
    name = body.get("insert")
    _check_collection_name(db, name)
    docs = body.get("documents") or []
    ctx.state.create_collection(db, name)
    stored = ctx.state.collections(db)[name]
    for doc in docs:
        doc.setdefault("_id", ObjectId())
        stored.append(doc)
    return {"n": len(docs)}


def _matches(doc, query):
    return all(doc.get(k) == v for k, v in (query or {}).items())


@command("find")
def _find(ctx, session, body, db):
    name = body.get("find")
    docs = [d for d in ctx.state.collections(db).get(name, []) if _matches(d, body.get("filter"))]
    return {"cursor": {"id": Int64(0), "ns": f"{db}.{name}", "firstBatch": docs}}


@command("count")
def _count(ctx, session, body, db):
    docs = ctx.state.collections(db).get(body.get("count"), [])
    return {"n": sum(1 for d in docs if _matches(d, body.get("query")))}


@command("drop", mutates=True)
def _drop(ctx, session, body, db):
    name = body.get("drop")
    if not ctx.state.drop_collection(db, name):
        raise CommandError(26, "NamespaceNotFound", "ns not found")
    return {"ns": f"{db}.{name}"}


@command("dropDatabase", mutates=True)
def _drop_database(ctx, session, body, db):
    ctx.state.databases.pop(db, None)
    return {"dropped": db}
