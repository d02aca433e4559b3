#pragma once
// The layout family: where a project's files run into the framework's own loading rules
// (same-named files in one bucket, example folders, names holding "lua", live test templates).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-core/once.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace ide_kiv_rules::rules::layout {

// Under 规则/ or 任务/ at the first level, or an example path outside NPC.
bool layout_ignored(std::string_view dev_path);
// (first-level directory, base name) -> the paths in that bucket, corpus order; views of the
// corpus's paths. Each first-level directory's files are listed when a file of it first asks
// (a save's check asks of one), by the base names' hashes, sorted once: no allocation per
// bucket.
using DevBucket = std::pair<std::string_view, std::string_view>;
class DevBuckets {
public:
    explicit DevBuckets(const corpus::Corpus& corpus) : corpus_(&corpus) {}
    std::vector<std::string_view> paths(const DevBucket& bucket) const;

private:
    struct Entry {
        std::size_t hash = 0;   // of the base name
        std::uint32_t file = 0; // in the corpus
    };
    struct Dir {
        ide_core::Once once;
        std::vector<Entry> entries; // by hash, then by file
    };
    const std::vector<Entry>& entries(std::string_view first) const;
    const corpus::Corpus* corpus_;
    struct Dirs {
        std::mutex mutex;
        std::map<std::string, std::unique_ptr<Dir>, std::less<>> by_name;
    };
    std::unique_ptr<Dirs> dirs_ = std::make_unique<Dirs>();
};
const DevBuckets& dev_buckets(const corpus::Corpus& corpus);

void dup_basename(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);
void demo_name(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);
void lua_substring(const corpus::Corpus& corpus, registry::Pairs& out);
void live_testfile(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                   std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::layout
