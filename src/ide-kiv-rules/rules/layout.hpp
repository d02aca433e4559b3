#pragma once
// The layout family: where a project's files run into the framework's own loading rules
// (same-named files in one bucket, example folders, names holding "lua", live test templates).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace ide_kiv_rules::rules::layout {

// Under 规则/ or 任务/ at the first level, or an example path outside NPC.
bool layout_ignored(std::string_view dev_path);
// (first-level directory, base name) -> the paths in that bucket, corpus order; views of the
// corpus's paths. Made on every run from every dev file: a list by the keys' hashes, sorted
// once, allocates nothing per bucket.
using DevBucket = std::pair<std::string_view, std::string_view>;
class DevBuckets {
public:
    explicit DevBuckets(const corpus::Corpus& corpus);
    std::vector<std::string_view> paths(const DevBucket& bucket) const;

private:
    struct Entry {
        std::size_t hash = 0;
        std::uint32_t file = 0; // in the corpus
        DevBucket bucket;
    };
    static std::size_t hash(const DevBucket& bucket);
    const corpus::Corpus* corpus_;
    std::vector<Entry> entries_; // by hash, then by file
};
const DevBuckets& dev_buckets(const corpus::Corpus& corpus);

void dup_basename(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);
void demo_name(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);
void lua_substring(const corpus::Corpus& corpus, registry::Pairs& out);
void live_testfile(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                   std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::layout
