/*
 * Builds one trigger catalog by turning up to three inputs into records and handing each record to
 * the catalog's upsert. The metadata goes first, then the API entries, then the Markdown pages
 * found on disk, so a name met again in a later pass is merged with what an earlier pass stored. A
 * null metadata pointer or an absent docs directory leaves its pass out. The passes share nothing
 * but the catalog, which each takes by reference.
 */
#include "kiv-ls/lua/catalog.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"

namespace kiv_ls::catalog {

namespace fs = std::filesystem;
namespace unicode = ide_core::unicode;
using ide_kiv_api::model::ApiEntry;
using ide_kiv_api::model::ApiKind;
using ide_kiv_api::model::Side;
using ide_kiv_api::model::Source;
using ide_kiv_model::catalog::CatalogSource;
using ide_kiv_model::catalog::DocRef;
using ide_kiv_model::catalog::TriggerCatalog;
using ide_kiv_model::catalog::TriggerInfo;

namespace {

// The API entries hold plain strings; an empty one becomes an absent value here, so the catalog
// doesn't see a blank as present text.
std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Strips c from both ends and leaves it alone inside: "```lua" trimmed of backticks gives "lua".
// The result is a view into text and must not outlive its storage.
std::string_view trim_chars(std::string_view text, char c) {
    while (!text.empty() && text.front() == c)
        text.remove_prefix(1);
    while (!text.empty() && text.back() == c)
        text.remove_suffix(1);
    return text;
}

// Gives the record exactly one source; an entry gets a second one only when upsert merges records.
TriggerInfo entry(std::string name, CatalogSource source) {
    TriggerInfo info;
    info.name = std::move(name);
    info.sources = {source};
    return info;
}

// Takes four strings of the same type, so two arguments in the wrong order would still compile:
// title, path, url, signature.
DocRef doc_ref(std::optional<std::string> title, std::optional<std::string> path,
               std::optional<std::string> url, std::optional<std::string> signature) {
    DocRef doc;
    doc.title = std::move(title);
    doc.path = std::move(path);
    doc.url = std::move(url);
    doc.signature = std::move(signature);
    return doc;
}

template <typename Sig> std::optional<std::string> text_of(const std::optional<Sig>& sig) {
    if (!sig) return std::nullopt;
    return sig->text;
}

void add_metadata(const ide_kiv_meta::types::TriggerSection& triggers, TriggerCatalog& catalog) {
    using ide_kiv_meta::types::TriggerOrigin;
    for (const auto& t : triggers.entries) {
        TriggerInfo info = entry(t.engine_name, CatalogSource::Metadata);
        info.cn_name = t.cn_name;
        info.category = t.category;
        info.interceptor = t.interceptor;
        info.framework = t.origin == TriggerOrigin::Framework;
        // Only engine triggers are documented by the metadata; framework ones by their files.
        if (t.origin == TriggerOrigin::Engine) {
            // The register signature is preferred and the directory one is the fallback. With
            // neither, the doc is still set, holding only the title.
            info.doc =
                doc_ref(t.cn_name, std::nullopt, std::nullopt,
                        text_of(t.register_signature ? t.register_signature : t.dir_signature));
        }
        catalog.upsert(std::move(info));
    }
    for (const auto& t : triggers.templates) {
        // The pattern itself is the entry's name, and a concrete name is matched to it at lookup:
        // OnKill12 finds the entry OnKillX.
        TriggerInfo info = entry(t.pattern, CatalogSource::Metadata);
        info.interceptor = t.interceptor;
        info.doc = doc_ref(t.x_meaning, std::nullopt, std::nullopt, text_of(t.register_signature));
        catalog.upsert(std::move(info));
    }
}

void add_api(std::span<const ApiEntry> api, TriggerCatalog& catalog) {
    for (const ApiEntry& e : api) {
        if (e.side != Side::Server || e.kind != ApiKind::Trigger) continue;
        // Sources other than these two, such as Bundled, are recorded as Metadata.
        const bool official = e.source == Source::Official || e.source == Source::OfficialIndex;
        TriggerInfo info =
            entry(e.name, official ? CatalogSource::OfficialDocs : CatalogSource::Metadata);
        info.category = unless_empty(e.category);
        // The url is passed on unfiltered, so an empty one stays present as "", unlike an empty
        // title or signature.
        info.doc = doc_ref(unless_empty(e.title), std::nullopt, e.url, unless_empty(e.signature));
        catalog.upsert(std::move(info));
    }
}

// One page's entry: front matter "api:" and "title:" between "---" lines, the signature
// from the first backticked line after it.
std::optional<TriggerInfo> read_page(const fs::path& file) {
    auto bytes = ide_kiv_api::whole_file::read(file, ide_kiv_project::MAX_DATA_FILE_BYTES);
    if (!bytes || !unicode::is_valid_utf8(*bytes)) return std::nullopt;
    const auto lines = unicode::split_lines_dropping_final_empty(*bytes);
    auto line = [&](std::size_t i) { return unicode::trim_white_space(lines[i]); };
    // The first line must be "---" once trimmed. A byte-order mark before it makes the comparison
    // fail, and the page is left out.
    if (lines.empty() || line(0) != "---") return std::nullopt;
    std::optional<std::string> api, title;
    // Declared outside the loop because the signature search goes on from where it stops: at the
    // closing line, or at lines.size() if there is none.
    std::size_t i = 1;
    for (; i < lines.size() && line(i) != "---"; ++i) {
        const std::string_view l = line(i);
        // White space goes before the quotes do: from `title:  "T" ` the skip of 6 leaves `  "T"
        // `, then `"T"`, then `T`.
        auto value = [&](std::size_t skip) {
            return std::string(trim_chars(unicode::trim_white_space(l.substr(skip)), '"'));
        };
        if (l.starts_with("api:")) api = value(4);
        if (l.starts_with("title:")) title = value(6);
    }
    if (!api || api->empty()) return std::nullopt;
    std::optional<std::string> signature;
    // Steps over the closing line. In an unclosed page of three lines i goes from 3 to 4, so no
    // signature is looked for.
    for (++i; i < lines.size(); ++i) {
        if (line(i).starts_with('`')) {
            signature = std::string(trim_chars(line(i), '`'));
            break;
        }
    }
    TriggerInfo info = entry(std::move(*api), CatalogSource::OfficialDocs);
    info.doc = doc_ref(std::move(title), unicode::from_u32(unicode::to_u32(file.string())),
                       std::nullopt, std::move(signature));
    return info;
}

// Depth first, following links; a link back into a directory on the way down is not
// entered again, so a cycle ends.
void add_docs(const fs::path& root, TriggerCatalog& catalog) {
    using Id = std::pair<dev_t, ino_t>;
    struct Dir {
        fs::path path;
        // Each pending directory has its own chain instead of one shared visited set, so a
        // directory reached by two separate ways is read both times and only cycles are cut.
        std::vector<Id> above; // the directories on the way here, this one included
    };
    std::vector<Dir> stack;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return;
    stack.push_back({root, {{st.st_dev, st.st_ino}}});
    while (!stack.empty()) {
        // Moved out of the stack because the pushes below may reallocate it.
        Dir dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir.path, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& p = it->path();
            // stat follows links, so a link is judged by the type and identity of its target.
            if (::stat(p.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                const Id id{st.st_dev, st.st_ino};
                if (std::find(dir.above.begin(), dir.above.end(), id) != dir.above.end()) continue;
                std::vector<Id> above = dir.above;
                above.push_back(id);
                stack.push_back({p, std::move(above)});
            } else if (p.extension() == ".md") {
                // The extension is compared exactly, so "upper.MD" is passed over, and a file
                // named just ".md" has no extension.
                if (auto info = read_page(p)) catalog.upsert(std::move(*info));
            }
        }
    }
}

} // namespace

TriggerCatalog build(const ide_kiv_meta::types::TriggerSection* triggers,
                     std::span<const ApiEntry> api, const std::optional<fs::path>& docs_dir) {
    TriggerCatalog catalog;
    if (triggers) add_metadata(*triggers, catalog);
    add_api(api, catalog);
    if (docs_dir) add_docs(*docs_dir, catalog);
    return catalog;
}

} // namespace kiv_ls::catalog
