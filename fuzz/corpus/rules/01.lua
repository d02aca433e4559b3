1
ZS = ZS or {}
ZS.mirror = {}
ZS.mirror.defs = {}
