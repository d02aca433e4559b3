#pragma once
// Files the server leaves out for their size (the trigger guide, official tables, stubs,
// metadata, help pages, configuration, a document's disk text, a workbook's sheets), said once
// each while the file stays as it is: nothing else would tell the user why what the file holds
// is missing. A file changed on disk, or read within its bounds since, is said again.
//
//   left_out_message({"/p/main/tguide.lua", 3 GiB, 16 MiB})
//     -> "kiv-ls: /p/main/tguide.lua 太大（3072.0 MB，超过 16 MB），未读取"
//   left_out_message({"/p/表.xlsx", 500 MiB, 128 MiB, "道具", "共享字符串"})
//     -> "kiv-ls: /p/表.xlsx 的工作表 道具 未检查：共享字符串太大（500.0 MB，超过 128 MB）"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "kiv-ls/lsp/notifier.hpp"

namespace kiv_ls::left_out {

// `program` names the one that speaks: "kiv-ls", or the proxy's "kiv-ls luals-proxy".
std::string left_out_message(const ide_kiv_api::whole_file::LeftOut& left,
                             std::string_view program = "kiv-ls");

// From now on, every path left out is sent as a window/logMessage (type 2) through `out`, once
// while it stays unchanged.
void report_to(std::shared_ptr<Notifier> out);

// The same, each once as a line on standard error: the proxy has no editor of its own to tell.
void report_to_stderr(std::string_view program);

// Says the files opening the project passed over (its configuration, the frameworks' version
// files) through the reporter set above, so that a file also read later is said only once.
// Nothing when none is set.
void report(const std::vector<ide_kiv_project::LeftOut>& files);

} // namespace kiv_ls::left_out
