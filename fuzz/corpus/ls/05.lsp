Content-Length: 161

{"id":1,"jsonrpc":"2.0","method":"initialize","params":{"initializationOptions":{"pairedWithLuaLs":false},"processId":null,"rootUri":"file:///kiv-fuzz-project"}}Content-Length: 52

{"jsonrpc":"2.0","method":"initialized","params":{}}Content-Length: 218

{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"languageId":"lua","text":"return {\n}\n","uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua","version":1}}}Content-Length: 205

{"id":2,"jsonrpc":"2.0","method":"textDocument/hover","params":{"position":{"character":8,"line":2},"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 210

{"id":3,"jsonrpc":"2.0","method":"textDocument/definition","params":{"position":{"character":8,"line":2},"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 210

{"id":4,"jsonrpc":"2.0","method":"textDocument/completion","params":{"position":{"character":8,"line":2},"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 213

{"id":5,"jsonrpc":"2.0","method":"textDocument/signatureHelp","params":{"position":{"character":8,"line":2},"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 213

{"id":6,"jsonrpc":"2.0","method":"textDocument/prepareRename","params":{"position":{"character":8,"line":2},"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 248

{"id":7,"jsonrpc":"2.0","method":"textDocument/references","params":{"context":{"includeDeclaration":true},"position":{"character":8,"line":2},"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 220

{"id":8,"jsonrpc":"2.0","method":"textDocument/rename","params":{"newName":"x","position":{"character":8,"line":2},"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 95

{"id":9,"jsonrpc":"2.0","method":"completionItem/resolve","params":{"kind":3,"label":"setint"}}Content-Length: 179

{"id":10,"jsonrpc":"2.0","method":"textDocument/documentSymbol","params":{"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 173

{"id":11,"jsonrpc":"2.0","method":"textDocument/codeLens","params":{"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 248

{"id":12,"jsonrpc":"2.0","method":"textDocument/inlayHint","params":{"range":{"end":{"character":0,"line":4},"start":{"character":0,"line":0}},"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 278

{"id":13,"jsonrpc":"2.0","method":"textDocument/codeAction","params":{"context":{"diagnostics":[]},"range":{"end":{"character":0,"line":4},"start":{"character":0,"line":0}},"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 77

{"id":14,"jsonrpc":"2.0","method":"workspace/symbol","params":{"query":"on"}}Content-Length: 192

{"id":15,"jsonrpc":"2.0","method":"workspace/executeCommand","params":{"arguments":["file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"],"command":"kiv.stripBom"}}Content-Length: 221

{"id":16,"jsonrpc":"2.0","method":"workspace/willRenameFiles","params":{"files":[{"newUri":"file:///kiv-fuzz-project/moved.lua","oldUri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}]}}Content-Length: 256

{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"contentChanges":[{"text":"return {\n}\n\nlocal x = getint(actor, \"a\")\n"}],"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua","version":2}}}Content-Length: 206

{"id":17,"jsonrpc":"2.0","method":"textDocument/hover","params":{"position":{"character":8,"line":2},"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 164

{"jsonrpc":"2.0","method":"textDocument/didSave","params":{"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 181

{"jsonrpc":"2.0","method":"workspace/didChangeWatchedFiles","params":{"changes":[{"type":2,"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}]}}Content-Length: 165

{"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":"file:///kiv-fuzz-project/tools/convert/lua/Envir/Extension/ZT/tables/_list.lua"}}}Content-Length: 59

{"id":18,"jsonrpc":"2.0","method":"shutdown","params":null}Content-Length: 47

{"jsonrpc":"2.0","method":"exit","params":null}