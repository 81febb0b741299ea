"""The stand-in mongod's modules: options, wire protocol, SCRAM, state, commands, server."""
