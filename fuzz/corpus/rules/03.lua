3
ZC = ZC or {}
