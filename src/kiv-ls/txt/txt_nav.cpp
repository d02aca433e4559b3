// Definitions and references in an open TXT script: where a label, a `#CALL` target or a
// header is defined, and where a label, a variable or a command is used.

#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/script_paths.hpp"
#include "kiv-ls/txt/txt_service.hpp"

namespace kiv_ls::txt {

namespace tx = ide_kiv_txt;
namespace ide = ide_kiv_txt::ide;
namespace uni = ide_core::unicode;
using ide::Location;
using nlohmann::json;
using tx::index::FileEntry;
using tx::index::LabelDef;

namespace {

// Definitions of one key of a label reference, in the order they are searched.
std::vector<Location> definitions_of(const model::Ref& ref, const std::string& key,
                                     const model::TxtDoc& doc, const tx::index::TxtIndex& index) {
    // Three places are searched and the first with a hit ends the search: this document's
    // sections, the global scripts, then the files this document calls. A local label thus hides a
    // global one of the same name.
    std::vector<Location> out;
    auto matches = [&](const LabelDef& d) { return ide::label_matches(d.name, key, ref.dynamic); };
    auto add_from = [&](const FileEntry& entry) {
        for (const LabelDef* d : entry.labels_where(matches))
            out.push_back({entry.path, d->span});
    };
    // A named file is the only place searched; if it does not resolve, the result is empty, with
    // no fallback to the places below.
    if (ref.file) {
        if (const FileEntry* entry = index.resolve_call(*ref.file)) add_from(*entry);
        return out;
    }
    for (const model::Section& s : doc.sections)
        if (ide::label_matches(s.label, key, ref.dynamic))
            out.push_back({std::nullopt, s.label_span});
    if (!out.empty()) return out;
    for (const auto& [entry, def] : index.global_labels_where(matches))
        out.push_back({entry->path, def->span});
    if (!out.empty()) return out;
    // Last resort. Labels are gathered from every call that resolves, not just the first, so
    // several locations may be offered.
    for (const model::Item* item : doc.all_items()) {
        const model::Directive* d = item->directive();
        if (!d || d->kind != model::DirectiveKind::Call || !d->call || !d->call->file) continue;
        if (const FileEntry* entry = index.resolve_call(*d->call->file)) add_from(*entry);
    }
    return out;
}

// Whether a use of a label (its name lower-cased) may mean the label `t`.
bool use_matches(std::string_view lower, bool dynamic, bool double_at, std::string_view t) {
    // `t` must be lower-cased as well, since the comparison is by bytes.
    if (lower == t) return true;
    // A dynamic use holds only the start of the name: "shop_" may mean "shop_buy".
    if (dynamic && t.starts_with(lower)) return true;
    // Here a trailing underscore and number do not belong to the label: "main_12" is a use of
    // "main". "_12" has nothing before the underscore and "main_" has no digits after it, so
    // neither is cut; without the length test the digit check would pass on the empty rest.
    if (double_at) {
        auto us = lower.rfind('_');
        if (us != std::string_view::npos && us > 0 && us + 1 < lower.size() &&
            std::ranges::all_of(lower.substr(us + 1), [](char c) { return c >= '0' && c <= '9'; }))
            return lower.substr(0, us) == t;
    }
    return false;
}

// Folds ASCII case only. Separators are not unified, so both paths must already be written in the
// same form.
bool same_path(std::string_view a, std::string_view b) {
    return uni::equals_ascii_ci(a, b);
}

// Finds the uses of one label across the project. It holds references to the open document and the
// index, so it must not outlive the callback that was given them.
struct LabelSearch {
    const Open& open;
    const tx::index::TxtIndex& index;
    bool include_declaration;

    // First settles `d`, the path of the file that defines the label, then collects from the open
    // document's parsed text, then from the index for the other files. Uses are judged by whether
    // they lead to `d`, so labels of the same name in unrelated files stay out.
    std::vector<Location> run(const std::string& name, const std::optional<std::string>& file) {
        const std::string t = uni::lower_full(name);
        const std::string current = tx::index::envir_relative(open.rel);
        const model::TxtDoc& doc = open.doc;
        std::optional<std::string> d;
        if (!file) {
            // A section in this document takes precedence over a global label. Among several
            // global ones the first is used. If nothing defines the name, `d` stays empty.
            if (doc.section(name)) {
                d = current;
            } else if (auto global = index.global_labels(name); !global.empty()) {
                d = global.front().first->path;
            }
        } else if (const FileEntry* e = index.resolve_call(*file)) {
            d = e->path;
        }
        // False whenever `d` is empty or the target does not resolve.
        auto reaches_d = [&](const std::string& target) {
            const FileEntry* e = index.resolve_call(target);
            return d && e && same_path(e->path, *d);
        };

        std::vector<Location> out;
        const bool here = d && same_path(*d, current);
        if ((include_declaration && here) || (!d && !file)) {
            for (const model::Section& s : doc.sections)
                if (uni::lower_full(s.label) == t) out.push_back({std::nullopt, s.label_span});
        }
        for (const model::Item* item : doc.all_items()) {
            for (const model::Ref& ref : item->refs) {
                if (ref.kind != model::RefKind::Label) continue;
                if (!use_matches(uni::lower_full(ref.name), ref.dynamic, ref.double_at, t))
                    continue;
                // A use that names a file must lead to the defining one. A bare use counts if the
                // search named no file either, or if this document is the defining one.
                const bool counts = ref.file ? reaches_d(*ref.file) : (!file || here);
                if (counts) out.push_back({std::nullopt, ref.span});
            }
        }
        // Without a defining file, uses elsewhere cannot be tied to this label, so only the open
        // document's are returned.
        if (!d) return out;
        const FileEntry* defining = index.file(*d);
        for (const auto& [rel, entry] : index.files) {
            // Already searched from its parsed text; going through its index entry too would list
            // the same places twice.
            if (same_path(entry.path, current)) continue;
            const bool is_d = same_path(entry.path, *d);
            if (is_d && include_declaration) {
                for (const LabelDef& def : entry.labels)
                    if (uni::lower_full(def.name) == t) out.push_back({entry.path, def.span});
            }
            for (const auto& use : entry.label_uses) {
                if (!use_matches(use.name, use.dynamic, use.double_at, t)) continue;
                // A bare use in another file means this label if that file defines it, or if the
                // definition is global and the file has no label `t` of its own. With a global
                // "buy", a file holding its own "buy" is passed over.
                const bool counts = use.file ? reaches_d(*use.file)
                                             : is_d || (defining && defining->global &&
                                                        !entry.label_set.contains(t));
                if (counts) out.push_back({entry.path, use.span});
            }
        }
        return out;
    }
};

} // namespace

json Service::definition(const TxtDoc& doc, protocol::Position at) {
    return answer(doc, true, [&](const Inner& inner, const Open& open) -> json {
        auto spot = ide::at(open.doc, at.line, at.character);
        if (!spot) return nullptr;
        std::vector<Location> found;
        switch (spot->kind) {
        case ide::SpotKind::Header:
            // A header is its own definition, so the request answers with the place it came from.
            found.push_back({std::nullopt, spot->section->label_span});
            break;
        case ide::SpotKind::Ref:
            if (spot->ref->kind != model::RefKind::Label) return nullptr;
            // Each round overwrites `found`, so the locations all belong to the first candidate
            // name that has any.
            for (const std::string& key : ide::label_names(*spot->ref)) {
                found = definitions_of(*spot->ref, key, open.doc, inner.index);
                if (!found.empty()) break;
            }
            break;
        case ide::SpotKind::CallPath:
            // The target is the script as a whole, so the location carries a default span instead
            // of a label's.
            if (const FileEntry* e = inner.index.resolve_call(spot->call_file))
                found.push_back({e->path, {}});
            break;
        default:
            return nullptr;
        }
        if (found.empty()) return nullptr;
        return locations(found, open);
    });
}

json Service::references(const TxtDoc& doc, protocol::Position at, bool include_declaration) {
    return answer(doc, true, [&](const Inner& inner, const Open& open) -> json {
        auto spot = ide::at(open.doc, at.line, at.character);
        if (!spot) return nullptr;
        std::vector<Location> found;
        // include_declaration matters to label searches only; the variable and command branches
        // below do not look at it.
        LabelSearch search{open, inner.index, include_declaration};
        switch (spot->kind) {
        case ide::SpotKind::Header:
            found = search.run(spot->section->label, std::nullopt);
            break;
        case ide::SpotKind::Ref: {
            const model::Ref& ref = *spot->ref;
            // A dynamic label reference yields nothing, as its full name is not known.
            if (ref.kind == model::RefKind::Label && !ref.dynamic) {
                auto [name, file] = ide::callback_target(ref, open.doc, inner.index);
                found = search.run(name, file);
            } else if (ref.kind == model::RefKind::Var) {
                // Variables are looked for in the open document alone, by lower-cased name; the
                // index is not asked.
                const std::string want = uni::lower_full(ref.name);
                for (const model::Item* item : open.doc.all_items())
                    for (const model::Ref& r : item->refs)
                        if (r.kind == model::RefKind::Var && uni::lower_full(r.name) == want)
                            found.push_back({std::nullopt, r.span});
            }
            break;
        }
        case ide::SpotKind::Command: {
            // Like variables, commands are matched by lower-cased name within this document only,
            // and the location covers the name without its arguments.
            const std::string want = uni::lower_full(spot->command->name);
            for (const model::Item* item : open.doc.all_items())
                if (const model::Command* c = item->command();
                    c && uni::lower_full(c->name) == want)
                    found.push_back({std::nullopt, c->name_span});
            break;
        }
        default:
            break;
        }
        if (found.empty()) return nullptr;
        return locations(found, open);
    });
}

} // namespace kiv_ls::txt
