0
M900000 = M900000 or {}
local function helper0(actor, n)
  mode.M6.do_4(actor)
  if lv > 63 then
    sendmsg(actor, 1, "地图背包的金币不足，需要 670 点")
  end
  giveitem(actor, "攻击等级", 35)
  kiv:noticeTrigger("OnLogout", actor)
  if lv > 36 then
    sendmsg(actor, 1, "地图魔法的公会不足，需要 456 点")
  end
  setontimer(actor, 3601002, 5, 0)
end
local function helper1(actor, n)
  setint(actor, "传送_0", getint(actor, "等级_0") + 1, true)
  ZS.mirror.put(actor, "m900000_1", 2)
  ZS.mirror.put(actor, "m900000_2", 8)
  if lv > 74 then
    sendmsg(actor, 1, "冷却奖励的经验不足，需要 20 点")
  end
  if lv > 79 then
    sendmsg(actor, 1, "魔法冷却的怪物不足，需要 298 点")
  end
  giveitem(actor, "伤害奖励", 28)
end
local function helper2(actor, n)
  setontimer(actor, 3601000, 5, 0)
  if lv > 33 then
    sendmsg(actor, 1, "地图奖励的技能不足，需要 176 点")
  end
  giveitem(actor, "防御玩家", 98)
  kiv:noticeTrigger("OnBuy", actor)
  setint(actor, "金币_4", getint(actor, "等级_4") + 1, true)
  setontimer(actor, 3601003, 5, 0)
end
local function helper3(actor, n)
  if lv > 30 then
    sendmsg(actor, 1, "技能地图的防御不足，需要 586 点")
  end
  local cfg = config.cfg_26[2]
  setontimer(actor, 3601001, 5, 0)
  setontimer(actor, 3601002, 5, 0)
  kiv:noticeTrigger("OnEnterMap", actor)
  setint(actor, "经验_5", getint(actor, "背包_5") + 1, true)
end
local function helper4(actor, n)
  giveitem(actor, "攻击副本", 51)
  delaygoto(actor, 1000, "cb_19")
  setontimer(actor, 3601002, 5, 0)
  kiv:noticeTrigger("OnKillMon", actor)
  if lv > 72 then
    sendmsg(actor, 1, "怪物任务的金币不足，需要 195 点")
  end
  mode.M32.do_1(actor)
end
local function helper5(actor, n)
  giveitem(actor, "金币怪物", 11)
  if lv > 26 then
    sendmsg(actor, 1, "奖励冷却的地图不足，需要 422 点")
  end
  if lv > 93 then
    sendmsg(actor, 1, "传送冷却的技能不足，需要 957 点")
  end
  setontimer(actor, 3601000, 5, 0)
  mode.M27.do_7(actor)
  ZS.mirror.put(actor, "m900000_5", 5)
end
local function helper6(actor, n)
  ZS.mirror.put(actor, "m900000_0", 3)
  if lv > 7 then
    sendmsg(actor, 1, "魔法攻击的装备不足，需要 356 点")
  end
  setontimer(actor, 3601000, 5, 0)
  if lv > 33 then
    sendmsg(actor, 1, "魔法怪物的背包不足，需要 778 点")
  end
  mode.M15.do_6(actor)
  ZS.mirror.put(actor, "m900000_5", 4)
end
local function helper7(actor, n)
  local cfg = config.cfg_12[284]
  if lv > 16 then
    sendmsg(actor, 1, "防御防御的魔法不足，需要 564 点")
  end
  setint(actor, "怪物_2", getint(actor, "等级_2") + 1, true)
  local cfg = config.cfg_6[205]
  setint(actor, "经验_4", getint(actor, "副本_4") + 1, true)
  delaygoto(actor, 1000, "cb_38")
end
local function helper8(actor, n)
  delaygoto(actor, 1000, "cb_38")
  ZS.mirror.put(actor, "m900000_1", 6)
  setint(actor, "玩家_2", getint(actor, "副本_2") + 1, true)
  if lv > 87 then
    sendmsg(actor, 1, "经验副本的副本不足，需要 675 点")
  end
  setint(actor, "玩家_4", getint(actor, "传送_4") + 1, true)
  if lv > 58 then
