/*
 * Sorts project paths into zones and derives from the zone and the configuration the side, Lua
 * dialect, text encoding and whether the path is left out of the index. The Classifier constructor
 * turns the configured roles into component prefixes and compiles the glob patterns once; later
 * calls only compare against them. zone_of walks the prefixes in a fixed order in which the first
 * hit wins, so narrower zones come before the ones that contain them. DirectoryClass answers the
 * same questions for the children of one directory, reusing what they share and going back to the
 * Classifier for names that need a full lookup.
 */
#include "ide-kiv-project/classify.hpp"

#include <array>

#include "ide-core/glob.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-project/detect.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_project::classify {

namespace fs = std::filesystem;
using ide_core::glob::Glob;
using ide_core::glob::GlobSet;

namespace {

// Compared exactly, letter case included, with a path's last component, whatever directory it is
// in.
constexpr std::array<std::string_view, 6> CREDENTIAL_NAMES = {
    "env.json", "dbsrc.ini", ".mcp.json", "Setup.json", "GCConfig.ini", "excel2lua_choose.json",
};

using Comps = std::vector<std::string>;

std::vector<std::string_view> split(std::string_view path) {
    return ide_vfs::path::component_views(path);
}

// An absent prefix, from a role that is not configured, matches nothing.
bool starts_with(const std::vector<std::string_view>& path, const std::optional<Comps>& prefix) {
    return prefix && ide_vfs::path::is_within(path, *prefix);
}

bool starts_with_any(const std::vector<std::string_view>& path,
                     const std::vector<Comps>& prefixes) {
    for (const auto& p : prefixes) {
        if (ide_vfs::path::is_within(path, p)) return true;
    }
    return false;
}

// The last component when it is an ordinary name (not "..", not the root).
std::optional<std::string_view> file_name(const std::vector<std::string_view>& comps) {
    if (comps.empty() || comps.back() == "/" || comps.back() == "..") return std::nullopt;
    return comps.back();
}

// The text after the last dot, without the dot: "a.tar.gz" gives "gz" and "a." an empty extension.
// A name whose only dot comes first, such as ".mcp", has none.
std::optional<std::string_view> extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool has_nul(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

// Brings spellings of one encoding together: " GB2312 " and "cp936" become "gbk", "UTF8" becomes
// "utf-8". Other labels are only trimmed and lowercased, not checked.
std::string normalise_label(std::string_view label) {
    std::string l = ide_core::unicode::lower_ascii(ide_core::unicode::trim_white_space(label));
    if (l == "gb2312" || l == "cp936") return "gbk";
    if (l == "utf8") return "utf-8";
    return l;
}

GlobSet compile_set(const std::vector<std::string>& patterns) {
    GlobSet set;
    for (const auto& p : patterns) {
        // A pattern that does not compile is dropped and the rest of the list still applies.
        if (auto g = Glob::compile(p)) set.add(std::move(*g));
    }
    return set;
}

} // namespace

// Zone prefixes as components of the root joined with the role texts.
struct Prefixes {
    Comps kiv_config;
    Comps kiv_local;
    std::vector<Comps> server_framework;
    std::vector<Comps> log;
    std::vector<Comps> client_framework;
    std::vector<Comps> client_asset;
    std::vector<Comps> foreign;
    std::optional<Comps> server_product;
    std::optional<Comps> server_dev_first;
    std::optional<Comps> server_dev_second;
    std::optional<Comps> official_data;
    std::optional<Comps> engine_dir;
    std::optional<Comps> server_other;
    std::optional<Comps> client_product;
    std::optional<Comps> client_dev;
    std::optional<Comps> gui_export;
    std::optional<Comps> official_mirror;
    std::optional<Comps> client_other;
    std::optional<Comps> config_source;
    std::optional<Comps> convert_tool;
};

// One encoding rule, kept in configuration order because encoding_of takes the first match.
struct CompiledRule {
    Glob glob;
    std::string label;
    bool bom;
};

struct Classifier::Impl {
    Prefixes prefixes;
    // Has to hold each prefix: directory() finds the children with a zone of their own from this
    // list.
    std::vector<Comps> all_prefixes; // every zone prefix above, for DirectoryClass
    std::vector<CompiledRule> rules;
    GlobSet exclude;
    // Unset when no include patterns are configured, which means no restriction.
    std::optional<GlobSet> include;
    Comps root_comps;
};

namespace {

Prefixes build_prefixes(const fs::path& root, const config::Roles& roles) {
    auto comps = [](const fs::path& p) { return ide_vfs::path::components(p.native()); };
    // A role given as an absolute path replaces the root, as path joining does.
    auto at = [&](const std::string& role, std::string_view tail = {}) {
        // The tail is added to the role as text before the join. Joined as a path of its own,
        // "/log" would count as absolute and replace the root; role "srv" and tail "/log" are
        // meant to give root/srv/log.
        return comps(root / (role + std::string(tail)));
    };
    auto opt_at = [&](const std::optional<std::string>& role,
                      std::string_view tail = {}) -> std::optional<Comps> {
        if (!role) return std::nullopt;
        return at(*role, tail);
    };
    auto each = [&](const std::optional<std::string>& role, std::string_view tail,
                    std::initializer_list<std::string_view> names, bool with_base) {
        std::vector<Comps> out;
        // An unset role gives an empty list, so none of the names below it form a zone.
        if (!role) return out;
        fs::path base = root / (*role + std::string(tail));
        if (with_base) out.push_back(comps(base));
        for (auto n : names)
            out.push_back(comps(base / std::string(n)));
        return out;
    };

    Prefixes p;
    p.kiv_config = comps(root / ".kiv");
    p.kiv_local = comps(root / ".kiv" / "local");
    p.server_framework =
        each(roles.server_kiv, "", {"main", "main_mir_3", "doc", "library"}, false);
    if (roles.server_kiv) p.log.push_back(at(*roles.server_kiv, "/log"));
    if (roles.server_m2) p.log.push_back(at(*roles.server_m2, "/Log"));
    if (roles.convert_tool) p.log.push_back(at(*roles.convert_tool, "/log"));
    p.client_framework = each(roles.client_dev, "/kiv", {"main", "main_mir_3", "doc"}, false);
    p.client_asset = each(roles.client_dev, "", {"res", "anim", "scene", "sound", "cache"}, false);
    for (std::string_view n :
         {"agent-written.json", "backups", "changeset", "snapshots", "rsi", "reports"}) {
        p.foreign.push_back(comps(root / ".kiv" / std::string(n)));
    }
    p.foreign.push_back(comps(root / ".claude"));
    p.foreign.push_back(comps(root / "tools" / "qrv"));
    p.foreign.push_back(comps(root / ".morvaleth"));
    // These three nest: the product folder lies in dev, and dev in the server role itself. zone_of
    // has to ask for them from the inside out.
    p.server_product = opt_at(roles.server_kiv, "/dev/配置");
    p.server_dev_first = opt_at(roles.server_kiv, "/dev");
    p.server_dev_second = opt_at(roles.server_kiv);
    p.official_data = opt_at(roles.server_envir, "/Data");
    p.engine_dir = opt_at(roles.server_m2);
    p.server_other = opt_at(roles.server_envir);
    p.client_product = opt_at(roles.client_dev, "/kiv/dev/config");
    p.client_dev = opt_at(roles.client_dev, "/kiv/dev");
    p.gui_export = opt_at(roles.client_dev, "/GUIExport");
    p.official_mirror = opt_at(roles.client_dev, "/scripts/game_config");
    p.client_other = opt_at(roles.client_dev);
    p.config_source = opt_at(roles.config_src);
    p.convert_tool = opt_at(roles.convert_tool);
    return p;
}

// Flattens the prefixes into one list. A field added to Prefixes must be added here too, or
// directory() would give that folder the zone of its siblings.
std::vector<Comps> all_of(const Prefixes& p) {
    std::vector<Comps> out = {p.kiv_config, p.kiv_local};
    for (const auto* list :
         {&p.server_framework, &p.log, &p.client_framework, &p.client_asset, &p.foreign})
        out.insert(out.end(), list->begin(), list->end());
    for (const auto* one :
         {&p.server_product, &p.server_dev_first, &p.server_dev_second, &p.official_data,
          &p.engine_dir, &p.server_other, &p.client_product, &p.client_dev, &p.gui_export,
          &p.official_mirror, &p.client_other, &p.config_source, &p.convert_tool}) {
        if (*one) out.push_back(**one);
    }
    return out;
}

} // namespace

std::string_view zone_name(Zone zone) {
    return ide_core::names::name(ZONE_NAMES, zone, "other");
}

std::optional<Zone> zone_from_name(std::string_view name) {
    return ide_core::names::from_name(ZONE_NAMES, name);
}

Side side_of(Zone zone) {
    switch (zone) {
    case Zone::serverFramework:
    case Zone::serverDev:
    case Zone::serverProduct:
    case Zone::log:
    case Zone::officialData:
    case Zone::engineConfig:
    case Zone::serverOther:
        return Side::server;
    case Zone::clientFramework:
    case Zone::clientDev:
    case Zone::clientProduct:
    case Zone::guiExport:
    case Zone::officialMirror:
    case Zone::clientAsset:
    case Zone::clientOther:
        return Side::client;
    case Zone::configSource:
    case Zone::convertTool:
        return Side::tool;
    // Zones not listed above, such as kivConfig, foreign and credential, belong to no side and so
    // get no dialect in classify. A zone added later ends here unless it is given a case.
    default:
        return Side::none;
    }
}

Classifier::Classifier(fs::path root, const config::ProjectConfig& config)
    : root_(std::move(root)), impl_(std::make_unique<Impl>()) {
    // Uses the member root_, since the parameter root has already been moved from.
    impl_->prefixes = build_prefixes(root_, config.roles);
    impl_->all_prefixes = all_of(impl_->prefixes);
    impl_->root_comps = ide_vfs::path::components(root_.native());
    for (const auto& rule : config.encoding) {
        auto g = Glob::compile(rule.path);
        if (!g) continue; // an invalid pattern never matches
        impl_->rules.push_back(
            CompiledRule{std::move(*g), normalise_label(rule.encoding), rule.bom});
    }
    impl_->exclude = compile_set(config.index.exclude);
    if (!config.index.include.empty()) impl_->include = compile_set(config.index.include);
}

Classifier::~Classifier() = default;

Zone Classifier::zone(const fs::path& path) const {
    // A path with a NUL byte names no file; it matches nothing.
    if (has_nul(path)) return Zone::other;
    return zone_of(split(path.native()));
}

Zone Classifier::zone_of(const std::vector<std::string_view>& comps) const {
    const Prefixes& p = impl_->prefixes;

    // Comes before the prefixes so that a credential file keeps its zone in whatever folder it
    // lies.
    if (auto name = file_name(comps); name && ide_core::unicode::is_valid_utf8(*name)) {
        for (auto c : CREDENTIAL_NAMES) {
            if (*name == c) return Zone::credential;
        }
    }
    // The foreign folders and local partly lie inside .kiv, so both are tested before kivConfig,
    // which would otherwise claim them.
    if (starts_with_any(comps, p.foreign)) return Zone::foreign;
    if (starts_with(comps, p.kiv_local)) return Zone::kivLocal;
    if (starts_with(comps, p.kiv_config)) return Zone::kivConfig;
    if (starts_with_any(comps, p.server_framework)) return Zone::serverFramework;
    if (starts_with_any(comps, p.log)) return Zone::log;
    if (starts_with(comps, p.server_product)) return Zone::serverProduct;
    if (starts_with(comps, p.server_dev_first) || starts_with(comps, p.server_dev_second))
        return Zone::serverDev;
    // Data lies inside the envir role and has to be asked for before the whole of it.
    if (starts_with(comps, p.official_data)) return Zone::officialData;
    if (starts_with(comps, p.server_other)) return Zone::serverOther;
    if (p.engine_dir) {
        const Comps& eng = *p.engine_dir;
        // True only for direct children of the engine directory, one component longer than it.
        // With the engine at /e, /e/a.INI is engineConfig, while /e/a.exe and /e/sub/a.ini fall
        // through to serverOther.
        bool parent_is_engine = !comps.empty() && comps.back() != "/" &&
                                comps.size() == eng.size() + 1 &&
                                ide_vfs::path::is_within(comps, eng);
        if (parent_is_engine) {
            auto name = file_name(comps);
            auto ext = name ? extension(*name) : std::nullopt;
            if (ext && ide_core::unicode::is_valid_utf8(*ext)) {
                std::string lower = ide_core::unicode::lower_ascii(*ext);
                if (lower == "json" || lower == "ini" || lower == "txt") return Zone::engineConfig;
            }
        }
        // Takes the rest of the engine directory, the directory itself included. Log, server_kiv
        // and envir folders inside it were already claimed above.
        if (ide_vfs::path::is_within(comps, eng)) return Zone::serverOther;
    }
    if (starts_with_any(comps, p.client_framework)) return Zone::clientFramework;
    if (starts_with(comps, p.client_product)) return Zone::clientProduct;
    if (starts_with(comps, p.client_dev)) return Zone::clientDev;
    if (starts_with(comps, p.gui_export)) return Zone::guiExport;
    if (starts_with(comps, p.official_mirror)) return Zone::officialMirror;
    if (starts_with_any(comps, p.client_asset)) return Zone::clientAsset;
    // Catches what is left of the client role, so the narrower client zones must stay above it.
    if (starts_with(comps, p.client_other)) return Zone::clientOther;
    if (starts_with(comps, p.config_source)) return Zone::configSource;
    if (starts_with(comps, p.convert_tool)) return Zone::convertTool;
    return Zone::other;
}

std::optional<EncodingAnswer> Classifier::encoding(const fs::path& path) const {
    if (has_nul(path)) return std::nullopt;
    std::string rel = detect::rel(root_, path);
    // A parent step means the path leaves the root, whatever its prefix says.
    if (rel == ".." || rel.starts_with("../")) return std::nullopt;
    // The path must also start with the root's own components, because the rules match
    // root-relative text.
    if (!ide_vfs::path::is_within(split(path.native()), impl_->root_comps)) return std::nullopt;
    return encoding_of(rel);
}

std::optional<EncodingAnswer> Classifier::encoding_of(std::string_view rel) const {
    // The first match wins, so in the configuration a narrow pattern has to stand before a broad
    // one that covers the same file.
    for (const auto& rule : impl_->rules) {
        if (rule.glob.matches(rel)) return EncodingAnswer{rule.label, rule.bom};
    }
    return std::nullopt;
}

bool Classifier::excluded(const fs::path& path) const {
    if (has_nul(path)) return false;
    auto comps = split(path.native());
    // A path outside the root counts as not excluded, though no pattern was asked about it.
    if (!ide_vfs::path::is_within(comps, impl_->root_comps)) return false;
    return excluded_as(detect::rel(root_, path), file_name(comps), zone_of(comps));
}

// `rel` is the path's root-relative text, `name` its last component and `z` its zone.
bool Classifier::excluded_as(std::string_view rel, std::optional<std::string_view> name,
                             Zone z) const {
    if (impl_->exclude.matches(rel)) return true;
    // These two names are left out in every zone, in any ASCII letter case.
    if (name && ide_core::unicode::is_valid_utf8(*name) &&
        (ide_core::unicode::equals_ascii_ci(*name, "!runaddr.txt") ||
         ide_core::unicode::equals_ascii_ci(*name, "!setup.txt"))) {
        return true;
    }
    if (z == Zone::kivLocal || z == Zone::foreign || z == Zone::clientAsset ||
        z == Zone::credential)
        return true;
    // Within the log zone only names with these beginnings are left out, whatever their case:
    // "Login_1.txt" is, "error_1.txt" is not.
    if (z == Zone::log && name) {
        std::string lower = ide_core::unicode::lower_ascii(*name);
        if (lower.size() > 4 && (lower.starts_with("save_") || lower.starts_with("login_") ||
                                 lower.starts_with("data_"))) {
            return true;
        }
    }
    // Include patterns come last and can only narrow: a path that matches one is still left out if
    // a test above caught it.
    if (impl_->include && !impl_->include->matches(rel)) return true;
    return false;
}

// Gathers the separate answers for one path. A path with a NUL byte passes through harmlessly as
// zone other, with no side, dialect or encoding, and not excluded.
FileClass Classifier::classify(const fs::path& path) const {
    FileClass fc;
    fc.zone = zone(path);
    fc.side = side_of(fc.zone);
    auto comps = split(path.native());
    auto name = has_nul(path) ? std::nullopt : file_name(comps);
    auto ext = name ? extension(*name) : std::nullopt;
    // Only a lowercase "lua" extension counts. The dialect is the numeric value of the side, so
    // the values of Side cannot be renumbered without changing it.
    if (ext && *ext == "lua" && fc.side != Side::none)
        fc.dialect = static_cast<std::uint8_t>(fc.side);
    if (auto enc = encoding(path)) {
        fc.encoding = std::string(enc->label);
        fc.bom = enc->bom;
    }
    fc.excluded = excluded(path);
    return fc;
}

// Prepares what the ordinary children of dir have in common, so that a listing need not split and
// test each full path. The result keeps a pointer to this Classifier, which must outlive it.
DirectoryClass Classifier::directory(const fs::path& dir) const {
    DirectoryClass out;
    out.classifier_ = this;
    out.dir_ = dir;
    if (has_nul(dir)) return out;
    std::vector<std::string_view> comps = split(dir.native());
    // Outside the root, or with a ".." step in the path, the result keeps within_ unset and each
    // child is looked up by its full path.
    if (!ide_vfs::path::is_within(comps, impl_->root_comps) ||
        std::find(comps.begin(), comps.end(), "..") != comps.end())
        return out;
    out.within_ = true;
    // Stays empty for the root itself, so a child there is just "a.lua"; below root/x it becomes
    // "x/a.lua".
    if (comps.size() > impl_->root_comps.size()) out.rel_ = detect::rel(root_, dir) + "/";
    // A name that no zone prefix, credential name or engine rule can hold.
    comps.emplace_back();
    out.zone_ = zone_of(comps);
    // Restores the directory's own length, on which the size comparisons below depend.
    comps.pop_back();
    for (const Comps& prefix : impl_->all_prefixes) {
        // A prefix exactly one component longer names a direct child that is a zone of its own.
        // For .kiv these include "local" and "backups".
        if (prefix.size() == comps.size() + 1 && ide_vfs::path::is_within(prefix, comps))
            out.singled_out_.push_back(prefix.back());
    }
    out.singled_out_.insert(out.singled_out_.end(), CREDENTIAL_NAMES.begin(),
                            CREDENTIAL_NAMES.end());
    const auto& engine = impl_->prefixes.engine_dir;
    // In the engine directory the zone depends on each child's extension, so no shared answer is
    // possible and by_name refuses all names there.
    out.engine_dir_ =
        engine && engine->size() == comps.size() && ide_vfs::path::is_within(comps, *engine);
    return out;
}

// Tells whether the prepared answer holds for a child. The name must be one plain component: "a/b"
// could reach a deeper zone and ".." would leave the directory. The length 3 is given because the
// literal contains a NUL, at which a string_view built from the pointer alone would stop.
bool DirectoryClass::by_name(std::string_view name) const {
    return within_ && !engine_dir_ && !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           ide_core::unicode::is_valid_utf8(name) &&
           std::find(singled_out_.begin(), singled_out_.end(), name) == singled_out_.end();
}

// The view points into a buffer shared by all calls on a thread and is valid only until the next
// one. Reusing it spares an allocation per child. name must not itself point into that buffer,
// which is overwritten before name is appended.
std::string_view DirectoryClass::rel(std::string_view name) const {
    thread_local std::string text;
    text.assign(rel_);
    text.append(name);
    return text;
}

Zone DirectoryClass::zone(std::string_view name) const {
    if (!by_name(name)) return classifier_->zone(dir_ / name);
    return zone_;
}

bool DirectoryClass::excluded(std::string_view name) const {
    if (!by_name(name)) return classifier_->excluded(dir_ / name);
    // by_name has already ensured that the directory lies within the root, so the root check of
    // Classifier::excluded is not repeated; the patterns and name rules still run for each child.
    return classifier_->excluded_as(rel(name), name, zone_);
}

std::optional<EncodingAnswer> DirectoryClass::encoding(std::string_view name) const {
    if (!by_name(name)) return classifier_->encoding(dir_ / name);
    return classifier_->encoding_of(rel(name));
}

} // namespace ide_kiv_project::classify
