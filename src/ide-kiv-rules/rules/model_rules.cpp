/*
 * Reports each line that sets `enable = true` in a Lua file under the client's ex/ directory;
 * `client_ex_lua` picks the files and `ex_enabled` searches their code.
 */
#include "ide-kiv-rules/rules/model_rules.hpp"

#include "ide-core/regex.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::model_rules {

bool client_ex_lua(const Corpus& corpus, const SourceFile& f) {
    const std::string& dev = corpus.dirs.client_kiv_dev;
    // With no client directory set, the prefix would shrink to "ex/" and match a folder at the
    // project root.
    return f.ext == "lua" && !dev.empty() && f.rel.starts_with(dev + "ex/");
}

void ex_enabled(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    // Anchored to the start of a line, so `x.enable = true` does not match.
    static const ide_core::regex::Regex ENABLE =
        ide_core::regex::Regex::fixed(R"((?m)^[ \t]*enable[ \t]*=[ \t]*true\b)");
    each_match(
        ENABLE, decoded(f.code()), "client.ex-enabled", f, out,
        [&](const ide_core::regex::Match& m) {
            out.push_back(span_hit(
                f, "ex/ 文件 enable=true：接管官方没有开源的函数，升级后可能失效，需要自行维护",
                "优先用 kiv:listensl 挂官方界面；确需接管请在注释里写清维护责任", m.start, m.end));
        });
}

} // namespace ide_kiv_rules::rules::model_rules
