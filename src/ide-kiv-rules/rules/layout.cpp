/*
 * Reports Lua files whose directory or file name would make the framework skip, overwrite or
 * wrongly load them. Most checks take one file at a time, while the search for the substring lua
 * walks the whole corpus so that it can report a directory once. The duplicate check asks an index
 * that groups server files by first-level directory and fills each group on first use. Code that
 * cuts off the server prefix does so by length, so `dup_basename` and `demo_name` must be given
 * files under that prefix.
 */
#include "ide-kiv-rules/rules/layout.hpp"

#include <algorithm>
#include <unordered_set>

#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::layout {

using corpus::Corpus;
using corpus::SourceFile;

namespace {

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}
// Takes the path after the dev prefix, so words in the prefix have no effect. `NPC` anywhere in it
// cancels the match: `业务/示例.lua` is an example, `NPC/示例.lua` is not.
bool example_path(std::string_view dev_path) {
    return contains(dev_path, "示例") && !contains(dev_path, "NPC");
}

std::string base_name(std::string_view path) {
    return stem(file_name(path));
}
// `base_name` within `path` itself.
std::string_view base_view(std::string_view path) {
    // Without a slash, `rfind` returns `npos` and adding one wraps to zero, so the whole path is
    // the name. Only the last extension is dropped below: `a.b.lua` gives `a.b`. The result points
    // into `path`, which must outlive it.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.rfind('.'));
}

// Shows at most three names; the caller adds the ellipsis when there are more.
std::string joined_others(const std::vector<std::string>& others) {
    std::string shown;
    for (std::size_t i = 0; i < others.size() && i < 3; ++i)
        shown += (i ? "、" : "") + others[i];
    return shown;
}

} // namespace

// For a file directly under the prefix, `first` is the whole file name with its extension, so
// `规则.lua` is not taken for the `规则` directory.
bool layout_ignored(std::string_view dev_path) {
    const std::string_view first = dev_path.substr(0, dev_path.find('/'));
    return first == "规则" || first == "任务" || example_path(dev_path);
}

// Locking has two stages: the mutex guards only the map, and each directory's `once` guards its
// own build, so filling one directory does not block lookups of another.
const std::vector<DevBuckets::Entry>& DevBuckets::entries(std::string_view first) const {
    Dir* dir;
    {
        std::lock_guard lock(dirs_->mutex);
        auto& by_name = dirs_->by_name;
        auto it = by_name.find(first);
        if (it == by_name.end())
            it = by_name.emplace(std::string(first), std::make_unique<Dir>()).first;
        // The pointer stays valid after the lock is released because the map owns each `Dir`
        // through a `unique_ptr`, so adding directories does not move it.
        dir = it->second.get();
    }
    dir->once.call([&] {
        const Corpus& corpus = *corpus_;
        const std::string& dev = corpus.dirs.server_dev;
        const std::string under = dev + std::string(first) + "/";
        const auto files = corpus.files_under(under);
        // `files` is a contiguous slice of `corpus.files`, so the pointer difference gives its
        // starting index. Entries store indexes into the full list, which `paths` relies on.
        const std::size_t at = static_cast<std::size_t>(files.data() - corpus.files.data());
        const std::hash<std::string_view> h;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const SourceFile& f = files[i];
            if (f.ext != "lua" || layout_ignored(std::string_view(f.rel).substr(dev.size())))
                continue;
            dir->entries.push_back({h(base_view(f.rel)), static_cast<std::uint32_t>(at + i)});
        }
        // The binary search in `paths` needs the hash order; the file index as second key returns
        // equal names in corpus order.
        std::sort(dir->entries.begin(), dir->entries.end(), [](const Entry& a, const Entry& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.file < b.file;
        });
    });
    return dir->entries;
}

std::vector<std::string_view> DevBuckets::paths(const DevBucket& bucket) const {
    const auto& [first, base] = bucket;
    const std::vector<Entry>& listed = entries(first);
    const std::size_t key = std::hash<std::string_view>{}(base);
    auto it = std::lower_bound(listed.begin(), listed.end(), key,
                               [](const Entry& e, std::size_t k) { return e.hash < k; });
    std::vector<std::string_view> out;
    // Different names can share a hash, so the whole run of equal hashes is walked and each real
    // name compared. The returned views point into the corpus.
    for (; it != listed.end() && it->hash == key; ++it) {
        const std::string& rel = corpus_->files[it->file].rel;
        if (base_view(rel) == base) out.push_back(rel);
    }
    return out;
}

const DevBuckets& dev_buckets(const Corpus& corpus) {
    return corpus.lazy<DevBuckets>([&] { return DevBuckets(corpus); });
}

void dup_basename(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    const std::string_view dev_path = std::string_view(f.rel).substr(corpus.dirs.server_dev.size());
    const std::size_t slash = dev_path.find('/');
    // A file directly under the prefix has no first-level directory to share, so it is not
    // compared.
    if (slash == std::string_view::npos || layout_ignored(dev_path)) return;
    const std::string_view first = dev_path.substr(0, slash);
    const std::string_view base = base_view(f.rel);
    std::vector<std::string> others;
    // The index also lists `f` itself, which must be left out. For `业务/甲/回收.lua` and `业务/乙/回收.lua`
    // the bucket is `业务` with `回收`, and each file's finding names the other.
    for (const std::string_view p : dev_buckets(corpus).paths({first, base}))
        if (p != f.rel) others.emplace_back(p);
    if (others.empty()) return;
    out.push_back(Hit::file(
        fill("第一级目录 `{}/` 内基名 `{}` "
             "重复，还有：{}{}；框架按「目录+基名」分桶，同桶同名后者覆盖前者，"
             "只有一个会装配",
             {first, base, joined_others(others), others.size() > 3 ? "…" : ""}),
        "改其中一个的文件名（跨第一级目录同名没问题，如 表单/回收.lua 与 业务/回收/回收.lua）"));
}

void demo_name(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    const std::string dev_path = f.rel.substr(corpus.dirs.server_dev.size());
    // Framework demos are exempt here, since being skipped as an example does them no harm.
    if (!example_path(dev_path) || f.is_framework_demo()) return;
    out.push_back(Hit::file(fill("路径 `{}` 含「示例」且不含「NPC」：框架 loadscript "
                                 "当示例跳过，文件里的函数/触发都不会生效",
                                 {dev_path}),
                            "文件名和上级目录名都去掉「示例」二字（复制范本后改名）"));
}

void lua_substring(const Corpus& corpus, registry::Pairs& out) {
    std::unordered_set<std::string> reported;
    for (const SourceFile& f : corpus.files) {
        if (f.ext != "lua" && f.ext != "txt") continue;
        std::string_view prefix;
        bool client = false;
        if (in_dir(corpus.dirs.server_dev, f.rel)) {
            prefix = corpus.dirs.server_dev;
        } else if (in_dir(corpus.dirs.client_kiv_dev, f.rel)) {
            prefix = corpus.dirs.client_kiv_dev;
            client = true;
        } else {
            continue;
        }
        const std::string_view note = client ? "（客户端是否同样受影响尚无实测，按推断）" : "";
        const std::string_view rest = std::string_view(f.rel).substr(prefix.size());
        // A directory is reported on its first file, whether or not the run keeps that one's.
        const bool wanted = out.wants(f.rel);
        std::size_t start = 0;
        // Visits directory names only, as the part after the last slash never becomes a segment.
        // For `a/lua_bak/b/c.lua` it checks `a`, `lua_bak` and `b`, and reports `a/lua_bak`.
        for (std::size_t slash = rest.find('/'); slash != std::string::npos;
             start = slash + 1, slash = rest.find('/', start)) {
            const std::string_view segment = rest.substr(start, slash - start);
            if (!contains(segment, "lua")) continue;
            const std::string dirs(rest.substr(0, slash));
            // The insert must come before the test of `wanted`. Otherwise an unwanted first file
            // would leave the directory unmarked, and a later file would report it, making the
            // result depend on the selection.
            if (!reported.insert(std::string(prefix) + dirs).second || !wanted) continue;
            out.emplace_back(
                f.rel,
                Hit::file(fill("目录 `{}/` 的名字含子串 lua：框架会把它当文件加载或不再递归，"
                               "里面的文件可能整体漏装{}",
                               {dirs, note}),
                          "目录改名去掉 lua 子串；备份不要放进 dev/"));
        }
        if (!wanted) continue;
        const std::string base = base_name(f.rel);
        // The last extension is already gone, so `a.lua` passes while `a.lua.lua` is reported for
        // its base `a.lua`.
        if (contains(base, "lua"))
            out.emplace_back(
                f.rel, Hit::file(fill("文件基名 `{}` 含子串 lua：框架 gsub(name, \".lua\", \"\") "
                                      "会把它截断或抹掉一段，文件被漏装或改名{}",
                                      {base, note}),
                                 "文件改名去掉 lua 子串（`.lua` 后缀本身不算）"));
    }
}

void live_testfile(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    const std::string base = base_name(f.rel);
    if (!contains(base, "测试") || contains(base, "示例") || !f.is_framework_demo()) return;
    const bool server = in_dir(corpus.dirs.server_dev, f.rel);
    // A server file in an example directory is already skipped by the framework, so it is not
    // live. Client files get no such exemption and are reported even under a `示例` directory.
    if (server && example_path(f.rel.substr(corpus.dirs.server_dev.size()))) return;
    out.push_back(Hit::file(
        fill("框架自带的测试模板 `{}` 正在生效（文件名含「测试」、不含「示例」，{}）",
             {file_name(f.rel), server ? "服务端不会过滤它" : "客户端本来就没有示例过滤"}),
        server ? "上线前删掉，或把文件名改成含「示例」二字（服务端框架就不装配它）"
               : "上线前删掉；客户端没有示例过滤，留着就会被加载"));
}

} // namespace ide_kiv_rules::rules::layout
