#pragma once
// The layout family: where a project's files run into the framework's own loading rules
// (same-named files in one bucket, example folders, names holding "lua", live test templates).

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace ide_kiv_rules::rules::layout {

// Under 规则/ or 任务/ at the first level, or an example path outside NPC.
bool layout_ignored(std::string_view dev_path);
// (first-level directory, base name) -> the paths in that bucket, corpus order; views of the
// corpus's paths.
using DevBucket = std::pair<std::string_view, std::string_view>;
struct DevBucketHash {
    std::size_t operator()(const DevBucket& b) const {
        const std::hash<std::string_view> h;
        return h(b.first) * 31 + h(b.second);
    }
};
using DevBucketMap = std::unordered_map<DevBucket, std::vector<std::string_view>, DevBucketHash>;
const DevBucketMap& dev_buckets(const corpus::Corpus& corpus);

void dup_basename(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);
void demo_name(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);
void lua_substring(const corpus::Corpus& corpus, registry::Pairs& out);
void live_testfile(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                   std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::layout
