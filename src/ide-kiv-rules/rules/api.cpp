#include "ide-kiv-rules/rules/api.hpp"

namespace ide_kiv_rules::rules::api {

bool server_lua(const corpus::Corpus& corpus, const corpus::SourceFile& f) {
    const std::string& dev = corpus.dirs.server_dev;
    return f.ext == "lua" && !dev.empty() && f.rel.starts_with(dev);
}

} // namespace ide_kiv_rules::rules::api
