"""User administration: createUser, usersInfo, updateUser, dropUser, with the built-in roles."""
from bson.binary import Binary, UUID_SUBTYPE
import uuid

from . import scram
from .commands import CommandError, command

DATABASE_ROLES = {"read", "readWrite", "dbAdmin", "dbOwner", "userAdmin", "enableSharding"}
ADMIN_ROLES = {"readAnyDatabase", "readWriteAnyDatabase", "userAdminAnyDatabase", "dbAdminAnyDatabase",
               "clusterAdmin", "clusterManager", "clusterMonitor", "hostManager", "backup", "restore", "root",
               "__system", "directShardOperations", "searchCoordinator"}


def normalize_roles(roles, db):
    if not isinstance(roles, list):
        raise CommandError(14, "TypeMismatch", "\"roles\" field must be an array")
    out = []
    for role in roles:
        if isinstance(role, str):
            role = {"role": role, "db": db}
        elif not (isinstance(role, dict) and isinstance(role.get("role"), str) and isinstance(role.get("db"), str)):
            raise CommandError(2, "BadValue", "Role names must be either strings or objects")
        name, role_db = role["role"], role["db"]
        if not (name in DATABASE_ROLES or (name in ADMIN_ROLES and role_db == "admin")):
            raise CommandError(31, "RoleNotFound", f"Could not find role: {name}@{role_db}")
        out.append({"role": name, "db": role_db})
    return out


def _credentials(password):
    """SCRAM-SHA-256 credentials; mongod SASLpreps the password first and refuses one
    holding a prohibited character (a control character such as a line break)."""
    try:
        return scram.make_credentials(password)
    except ValueError:
        raise CommandError(2, "BadValue", "Error preparing password: U_STRINGPREP_PROHIBITED_ERROR")


def _name(body, key):
    name = body.get(key)
    if not isinstance(name, str) or not name:
        raise CommandError(2, "BadValue", f"{key} must be a non-empty string")
    return name


def _not_found(name, db):
    return CommandError(11, "UserNotFound", f"Could not find user \"{name}\" for db \"{db}\"")


def user_document(record, show_credentials=False):
    doc = {"_id": f"{record['db']}.{record['user']}",
           "userId": Binary(uuid.UUID(record["userId"]).bytes, UUID_SUBTYPE),
           "user": record["user"], "db": record["db"], "roles": record["roles"],
           "mechanisms": [scram.MECHANISM]}
    if "customData" in record:
        doc["customData"] = record["customData"]
    if show_credentials:
        doc["credentials"] = {scram.MECHANISM: record["credentials"]}
    return doc


@command("createUser", localhost_exception=True, mutates=True)
def _create_user(ctx, session, body, db):
    name = _name(body, "createUser")
    if ctx.options.auth and not session.users and db != "admin":
        raise CommandError(13, "Unauthorized", "The localhost exception only allows creating a user on admin")
    pwd = body.get("pwd")
    if not isinstance(pwd, str) or not pwd:
        raise CommandError(2, "BadValue", "Must provide a 'pwd' field for all user documents, except those "
                                          "with '$external' as the user's source db")
    if "roles" not in body:
        raise CommandError(2, "BadValue", "\"createUser\" command requires a \"roles\" array")
    roles = normalize_roles(body["roles"], db)
    if ctx.state.find_user(db, name):
        raise CommandError(51003, "Location51003", f"User \"{name}@{db}\" already exists")
    ctx.state.add_user(db, name, roles, _credentials(pwd), body.get("customData"))
    ctx.log("I", "ACCESS", 20436, "Created user", {"user": name, "db": db})
    return {}


def _wanted(selector, db):
    """(db, user) pairs of a usersInfo argument; None means every user of `db`."""
    if selector == 1 or selector is True:
        return None
    items = selector if isinstance(selector, list) else [selector]
    out = []
    for item in items:
        if isinstance(item, str):
            out.append((db, item))
        elif isinstance(item, dict) and "user" in item:
            out.append((item.get("db", db), item["user"]))
        else:
            raise CommandError(2, "BadValue", "User and role names must be either strings or objects")
    return out


@command("usersInfo")
def _users_info(ctx, session, body, db):
    selector = body.get("usersInfo")
    show = bool(body.get("showCredentials"))
    if isinstance(selector, dict) and selector.get("forAllDBs"):
        records = ctx.state.users_of()
    else:
        wanted = _wanted(selector, db)
        if wanted is None:
            records = ctx.state.users_of(db)
        else:
            records = [r for d, u in wanted if (r := ctx.state.find_user(d, u))]
    return {"users": [user_document(r, show) for r in sorted(records, key=lambda r: (r["db"], r["user"]))]}


@command("updateUser", mutates=True)
def _update_user(ctx, session, body, db):
    name = _name(body, "updateUser")
    record = ctx.state.find_user(db, name)
    if record is None:
        raise _not_found(name, db)
    if not any(k in body for k in ("pwd", "roles", "customData")):
        raise CommandError(2, "BadValue", "Must specify at least one field to update in updateUser")
    # Everything is checked before anything changes.
    roles = normalize_roles(body["roles"], db) if "roles" in body else None
    credentials = None
    if "pwd" in body:
        if not isinstance(body["pwd"], str) or not body["pwd"]:
            raise CommandError(2, "BadValue", "Password cannot be empty")
        credentials = _credentials(body["pwd"])
    if roles is not None:
        record["roles"] = roles
    if credentials is not None:
        record["credentials"] = credentials
    if "customData" in body:
        record["customData"] = body["customData"]
    return {}


@command("dropUser", mutates=True)
def _drop_user(ctx, session, body, db):
    name = _name(body, "dropUser")
    if not ctx.state.remove_user(db, name):
        raise _not_found(name, db)
    return {}
