tools/convert/lua/Envir/Extension/ZT/tables/_list.lua
return {
}
