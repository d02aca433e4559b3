Mir200/Envir/kiv/dev/公共/ZS.lua
ZS = ZS or {}
ZS.mirror = {}
ZS.mirror.defs = {}
