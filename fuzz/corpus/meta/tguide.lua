local guide = {
["登录"] = {"login", "玩家", "true"},
   -- ["c"] = {"c", "c", "true"},
["OnKillMon"] = {"kill", "怪物", "false"},
}
