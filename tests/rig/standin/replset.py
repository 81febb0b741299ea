"""A one-member replica set: replSetInitiate makes this node its primary."""
import datetime

from bson.int64 import Int64
from bson.objectid import ObjectId
from bson.timestamp import Timestamp

from .commands import CommandError, command

_ELECTION_ID = ObjectId("7fffffff0000000000000001")


def _require_replication(ctx):
    if not ctx.options.repl_set:
        raise CommandError(76, "NoReplicationEnabled", "This node was not started with replication enabled.")


def hello_fields(ctx):
    """What hello adds for a node started with a replica-set name."""
    if not ctx.options.repl_set:
        return {}
    config = ctx.state.replset
    if config is None:
        return {"secondary": False, "info": "Does not have a valid replica set config", "isreplicaset": True}
    hosts = [m["host"] for m in config["members"]]
    now = datetime.datetime.now(datetime.timezone.utc)
    op_time = {"ts": Timestamp(int(now.timestamp()), 1), "t": Int64(1)}
    return {"hosts": hosts, "setName": config["_id"], "setVersion": config["version"],
            "secondary": False, "primary": hosts[0], "me": hosts[0], "electionId": _ELECTION_ID,
            "lastWrite": {"opTime": op_time, "lastWriteDate": now, "majorityOpTime": op_time,
                          "majorityWriteDate": now}}


@command("replSetInitiate", localhost_exception=True, mutates=True)
def _initiate(ctx, session, body, db):
    _require_replication(ctx)
    if ctx.state.replset is not None:
        raise CommandError(23, "AlreadyInitialized", "already initialized")
    config = body.get("replSetInitiate")
    reply = {}
    if not isinstance(config, dict) or not config:
        config = {"_id": ctx.options.repl_set, "version": 1, "members": [{"_id": 0, "host": ctx.host_and_port()}]}
        reply["info2"] = "no configuration specified. Using a default configuration for the set"
    if config.get("_id") != ctx.options.repl_set:
        raise CommandError(93, "InvalidReplicaSetConfig",
                           f"Attempting to initiate a replica set with name {config.get('_id')}, but command line "
                           f"reports {ctx.options.repl_set}; rejecting")
    members = config.get("members")
    if not isinstance(members, list) or not members or not all(isinstance(m, dict) and "host" in m for m in members):
        raise CommandError(93, "InvalidReplicaSetConfig", "replSetInitiate needs a members array")
    ctx.state.replset = {"_id": config["_id"], "version": int(config.get("version", 1)),
                         "members": [{"_id": int(m.get("_id", i)), "host": str(m["host"])}
                                     for i, m in enumerate(members)]}
    ctx.log("I", "REPL", 21356, "replSetInitiate admin command received from client", {})
    reply["me"] = ctx.state.replset["members"][0]["host"]
    return reply


@command("replSetGetStatus", localhost_exception=True)
def _status(ctx, session, body, db):
    _require_replication(ctx)
    config = ctx.state.replset
    if config is None:
        raise CommandError(94, "NotYetInitialized", "no replset config has been received")
    members = [{"_id": m["_id"], "name": m["host"], "health": 1.0, "state": 1 if i == 0 else 2,
                "stateStr": "PRIMARY" if i == 0 else "SECONDARY", "self": i == 0}
               for i, m in enumerate(config["members"])]
    return {"set": config["_id"], "date": datetime.datetime.now(datetime.timezone.utc), "myState": 1,
            "members": members}


@command("replSetGetConfig", localhost_exception=True)
def _config(ctx, session, body, db):
    _require_replication(ctx)
    if ctx.state.replset is None:
        raise CommandError(94, "NotYetInitialized", "no replset config has been received")
    return {"config": ctx.state.replset}
