---@param actor userdata 玩家
---@return integer
function getint(actor, key) end

function main(actor, npc)
end
