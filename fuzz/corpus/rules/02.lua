2
local t = {
  ["µÇÂ¼"] = {"OnLogin", "Íæ¼Ò"},
  ["Éý¼¶"] = {"OnLevelUp", "Íæ¼Ò"},
}
