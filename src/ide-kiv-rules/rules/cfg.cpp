#include "ide-kiv-rules/rules/cfg.hpp"

namespace ide_kiv_rules::rules::cfg {

bool key_unknown_applies(const corpus::Corpus& corpus, const corpus::SourceFile& f) {
    const auto under = [&](const std::string& dir) {
        return !dir.empty() && f.rel.starts_with(dir);
    };
    return f.ext == "lua" && f.zone != corpus::Zone::serverProduct &&
           f.zone != corpus::Zone::clientProduct &&
           (under(corpus.dirs.server_dev) || under(corpus.dirs.client_kiv_dev));
}

} // namespace ide_kiv_rules::rules::cfg
