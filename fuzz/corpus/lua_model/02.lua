Mir200/Envir/kiv/main/tguide.lua
local t = {
  ["登录"] = {"OnLogin", "玩家"},
  ["升级"] = {"OnLevelUp", "玩家"},
}
