"""What the server keeps in its dbPath: users, databases with their collections and
documents, and the replica-set configuration. One JSON file (extended JSON for the
documents), rewritten whole through a temporary file after every change."""
import json
import os
import threading
import uuid

from bson import json_util

FILE = "standin-state.json"
_JSON_OPTIONS = json_util.CANONICAL_JSON_OPTIONS


class State:
    def __init__(self, dbpath):
        self.path = os.path.join(dbpath, FILE)
        self.lock = threading.RLock()
        self.users = {}       # "db.user" -> user record (credentials included)
        self.databases = {}   # db -> {collection -> [documents]}
        self.replset = None   # the replica-set configuration once initiated
        if os.path.exists(self.path):
            with open(self.path, encoding="utf-8") as f:
                doc = json.load(f)
            self.users = doc.get("users", {})
            self.databases = json_util.loads(json.dumps(doc.get("databases", {})), json_options=_JSON_OPTIONS)
            self.replset = doc.get("replset")

    def save(self):
        with self.lock:
            doc = {
                "users": self.users,
                "databases": json.loads(json_util.dumps(self.databases, json_options=_JSON_OPTIONS)),
                "replset": self.replset,
            }
            tmp = self.path + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(doc, f, indent=1)
                f.flush()
                os.fsync(f.fileno())
            os.replace(tmp, self.path)

    # Users.
    def find_user(self, db, name):
        return self.users.get(f"{db}.{name}")

    def add_user(self, db, name, roles, credentials, custom_data=None):
        record = {"user": name, "db": db, "roles": roles, "credentials": credentials,
                  "userId": uuid.uuid4().hex}
        if custom_data is not None:
            record["customData"] = custom_data
        self.users[f"{db}.{name}"] = record
        return record

    def remove_user(self, db, name):
        return self.users.pop(f"{db}.{name}", None) is not None

    def users_of(self, db=None):
        return [u for u in self.users.values() if db is None or u["db"] == db]

    # Databases and collections.
    def collections(self, db):
        return self.databases.get(db, {})

    def create_collection(self, db, name):
        colls = self.databases.setdefault(db, {})
        if name in colls:
            return False
        colls[name] = []
        return True

    def drop_collection(self, db, name):
        colls = self.databases.get(db, {})
        if name not in colls:
            return False
        del colls[name]
        if not colls:
            del self.databases[db]
        return True
