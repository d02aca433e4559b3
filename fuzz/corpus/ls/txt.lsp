Content-Length: 240

{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"languageId":"txt","text":"[@main]\n#IF\nCHECKLEVEL 10\n#ACT\nGOTO @next\n[@next]\n","uri":"file:///kiv-fuzz-project/Mir200/Envir/Market_Def/fuzz.txt","version":1}}}Content-Length: 184

{"id":1,"jsonrpc":"2.0","method":"textDocument/hover","params":{"position":{"character":3,"line":1},"textDocument":{"uri":"file:///kiv-fuzz-project/Mir200/Envir/Market_Def/fuzz.txt"}}}Content-Length: 189

{"id":2,"jsonrpc":"2.0","method":"textDocument/definition","params":{"position":{"character":3,"line":1},"textDocument":{"uri":"file:///kiv-fuzz-project/Mir200/Envir/Market_Def/fuzz.txt"}}}Content-Length: 189

{"id":3,"jsonrpc":"2.0","method":"textDocument/completion","params":{"position":{"character":3,"line":1},"textDocument":{"uri":"file:///kiv-fuzz-project/Mir200/Envir/Market_Def/fuzz.txt"}}}Content-Length: 193

{"id":4,"jsonrpc":"2.0","method":"textDocument/documentSymbol","params":{"position":{"character":3,"line":1},"textDocument":{"uri":"file:///kiv-fuzz-project/Mir200/Envir/Market_Def/fuzz.txt"}}}