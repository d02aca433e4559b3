/*
 * Keeps trigger records keyed by engine name and joins what several sources say about the same
 * trigger. Everything enters through upsert, which decides field by field whether the older or the
 * newer text stays. The guide parser and merge build on it, so the order in which records arrive
 * affects the result. lookup falls back from a numbered name to its family record.
 */
#include "ide-kiv-model/catalog.hpp"

#include <algorithm>

#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-model/lua.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-kiv-project/bounds.hpp"

namespace ide_kiv_model::catalog {

namespace {

// Matched exactly, including case, since the names become map keys. The constructor marks them all
// as framework triggers.
constexpr std::string_view BUILTIN[] = {
    "kivQFStartSuccess",
    "kivFormStartSuccess",
    "kivDelaySuccess",
    "kiv_form_submit_before",
    "kiv_form_submit_after",
    "kiv_form_call_nil",
    "kiv_form_call_nil_function",
    "kiv_form_call_not_allow_function",
    "kiv_form_call_not_allow_function_cross",
    "kiv_form_call_out_of_npc",
    "kiv_click_npc_before",
    "kiv_click_task_guide_before",
    "checkcansoftclose",
    "kivSayError",
};

// First text wins. Used for the Chinese name and the category.
void take_if_absent(std::optional<std::string>& mine, const std::optional<std::string>& theirs) {
    if (!mine && theirs) mine = theirs;
}

// Newest text wins, but a missing one does not wipe out what is known. Used for the parts of a
// documentation reference.
void replace_if_present(std::optional<std::string>& mine,
                        const std::optional<std::string>& theirs) {
    if (theirs) mine = theirs;
}

} // namespace

TriggerCatalog::TriggerCatalog() {
    for (auto name : BUILTIN) {
        TriggerInfo info;
        info.name = std::string(name);
        info.sources = {CatalogSource::Builtin};
        info.framework = true;
        upsert(std::move(info));
    }
}

TriggerCatalog TriggerCatalog::empty() {
    return TriggerCatalog(Empty{});
}

// Returns a pointer into the map, valid only while that record stays in the catalog; null means no
// match.
const TriggerInfo* TriggerCatalog::lookup(std::string_view name) const {
    if (auto it = entries.find(std::string(name)); it != entries.end()) return &it->second;
    // Strips the trailing digits: "OnKill12" leaves end at 6, and the key tried becomes "OnKillX".
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9')
        --end;
    // No digits at the end means there is no family to try, and a name such as "123" would leave
    // an empty stem.
    if (end == name.size() || end == 0) return nullptr;
    std::string family = std::string(name.substr(0, end)) + "X";
    auto it = entries.find(family);
    if (it == entries.end()) return nullptr;
    const auto& n = it->second.name;
    if (n.size() < 2 || n.back() != 'X') return nullptr;
    // A capital before the X suggests that the X is part of the name itself: "ABC7" finds "ABCX",
    // but the C rules it out.
    char before = n[n.size() - 2];
    if (before >= 'A' && before <= 'Z') return nullptr;
    return &it->second;
}

void TriggerCatalog::upsert(TriggerInfo r) {
    // Done before merging, so a second Chinese name still leads to the trigger although the record
    // keeps its first one.
    if (r.cn_name) by_cn_name[*r.cn_name] = r.name;
    auto it = entries.find(r.name);
    if (it == entries.end()) {
        // The key is copied first because the record is moved away in the same call.
        std::string key = r.name;
        entries.emplace(std::move(key), std::move(r));
        return;
    }
    TriggerInfo& e = it->second;
    // Flags add up: once one source sets them, a later record without them does not clear them
    // here.
    e.interceptor = e.interceptor || r.interceptor;
    e.framework = e.framework || r.framework;
    take_if_absent(e.cn_name, r.cn_name);
    take_if_absent(e.category, r.category);
    if (r.doc) {
        if (!e.doc) {
            e.doc = r.doc;
        } else {
            replace_if_present(e.doc->title, r.doc->title);
            replace_if_present(e.doc->path, r.doc->path);
            replace_if_present(e.doc->url, r.doc->url);
            replace_if_present(e.doc->signature, r.doc->signature);
        }
    }
    for (auto s : r.sources) {
        if (std::find(e.sources.begin(), e.sources.end(), s) == e.sources.end())
            e.sources.push_back(s);
    }
    // Checked after the sources are joined, so official documentation overrides the framework flag
    // whichever of the two records brought it.
    if (std::find(e.sources.begin(), e.sources.end(), CatalogSource::OfficialDocs) !=
        e.sources.end()) {
        e.framework = false;
    }
}

void TriggerCatalog::merge(TriggerCatalog other) {
    for (auto& [name, info] : other.entries)
        upsert(std::move(info));
}

TriggerCatalog TriggerCatalog::from_tguide(std::string_view text) {
    TriggerCatalog cat;
    // The guide is parsed like any source: its tree counts against what may be held at once.
    const auto ticket = lua::parse_budget().take(text.size());
    auto tree = lua::parse(text);
    if (!tree) return cat;
    // Walks from the end of the text, and upsert keeps the first texts it sees, so of two entries
    // for one trigger the later one supplies name and category.
    lua::reverse_walk(tree->root(), [&](lua::Node n) {
        if (lua::kind(n) != "field") return;
        lua::Node name = lua::field(n, lua::Field::Name);
        lua::Node value = lua::field(n, lua::Field::Value);
        if (!lua::present(name) || !lua::present(value)) return;
        auto key = lua::string_lit(name, text);
        // Only a quoted key counts; a bare one such as bare = {...} is skipped.
        if (!key || lua::kind(value) != "table_constructor") return;
        std::vector<std::string> items;
        for (lua::Node child : lua::named_children(value)) {
            // Items that are not text are dropped: {"OnBool", "x", true} gives two items, so the
            // flag test below finds no third one.
            if (auto lit = lua::string_lit(lua::field(child, lua::Field::Value), text)) {
                items.push_back(std::move(lit->value));
            }
        }
        if (items.empty() || items[0].empty()) return;
        TriggerInfo info;
        info.name = items[0];
        info.sources = {CatalogSource::Tguide};
        info.cn_name = std::move(key->value);
        if (items.size() >= 2) info.category = items[1];
        info.interceptor = items.size() >= 3 && items[2] == "true";
        cat.upsert(std::move(info));
    });
    return cat;
}

TriggerCatalog load_tguide(const std::filesystem::path& root,
                           const std::optional<std::string>& framework,
                           const ide_kiv_project::classify::Classifier* classifier) {
    TriggerCatalog cat;
    if (!framework) return cat;
    auto path = root / (*framework + "/main/tguide.lua");
    auto bytes = ide_kiv_api::whole_file::read(path, ide_kiv_project::MAX_LUA_FILE_BYTES);
    if (!bytes) return cat;
    std::string label = "gbk";
    if (classifier) {
        if (auto rule = classifier->encoding(path)) label = std::string(rule->label);
    }
    // Both catalogs hold the built-ins; joining them adds no duplicates, since upsert checks the
    // sources.
    cat.merge(TriggerCatalog::from_tguide(text::decode(*bytes, label)));
    return cat;
}

} // namespace ide_kiv_model::catalog
