client/kiv/dev/public/ZC.lua
ZC = ZC or {}
