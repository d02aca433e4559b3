/*
 * Estimates the heap bytes behind a project model by adding up capacities and fixed overheads per
 * allocation. `file_model` starts from the size of the object itself and adds what its facts and
 * extras hold outside it; `file_models` applies that to each distinct file of several models, and
 * `index` covers the maps around them. The helpers return only bytes beyond the object they are
 * given, because the enclosing object or vector buffer has already counted that object.
 */
#include "ide-kiv-model/memory.hpp"

#include <optional>
#include <unordered_map>
#include <utility>

namespace ide_kiv_model::memory {

namespace {

// A shared pointer's control block made beside its object.
constexpr std::size_t CONTROL = 16;

std::size_t of_optional(const std::optional<std::string>& s) {
    return s ? heap(*s) : 0;
}

std::size_t of_strings(const std::vector<std::string>& v) {
    return heap(v, [](const std::string& s) { return heap(s); });
}

// Adds the three lists of a fact list: the facts as plain values, the handlers with their names
// and tags, and the detail strings.
std::size_t of_facts(const FactList& list) {
    // A fact's key name is the index entry's object: counted there.
    return flat(list.facts) +
           heap(list.handlers,
                [](const HandlerRef& h) { return heap(h.name) + of_optional(h.tag); }) +
           of_strings(list.details);
}

// The extras lie inside the FileModel, whose size `file_model` counts, so only buffers outside it
// are added here. A new field that owns heap memory needs its own term, or the estimate leaves it
// out.
std::size_t of_extra(const FileExtra& e) {
    std::size_t n = 0;
    n += heap(e.list_entries, [](const std::pair<std::string, std::string>& p) {
        return heap(p.first) + heap(p.second);
    });
    n += heap(e.functions, [](const FnDef& f) { return heap(f.name); });
    n += heap(e.vars, [](const VarAccess& v) { return heap(v.key); });
    n += heap(e.timers,
              [](const TimerOp& t) { return of_optional(t.id) + of_optional(t.callback); });
    n += heap(e.listens, [](const ListenSite& l) {
        return heap(l.key) + of_optional(l.tag) + of_optional(l.raw_key);
    });
    n += heap(e.reds, [](const RedSite& r) {
        return heap(r.widget) +
               heap(r.bad_returns,
                    [](const std::pair<Range, std::string>& b) { return heap(b.second); }) +
               of_strings(r.cond_reads);
    });
    // API and parameter names and choice labels are a few objects a build's records share.
    n += heap(e.refs, [](const RefUse& r) { return heap(r.text); });
    n += flat(e.choices);
    n += heap(e.marks, [](const Mark& m) { return heap(m.name) + of_optional(m.detail); });
    n += of_strings(e.global_names);
    if (e.register_info) n += of_strings(e.register_info->entries);
    // The optional lives in place, so the struct costs nothing more; only its strings and vectors
    // do.
    if (e.form_info) {
        const FormInfo& f = *e.form_info;
        n += of_strings(f.fn_names) + of_strings(f.npcs);
        if (f.allow) n += of_strings(*f.allow);
        if (f.cross_allow) n += of_strings(*f.cross_allow);
    }
    if (e.trigger_binding) n += of_optional(e.trigger_binding->trigger);
    if (e.ui_main) n += of_optional(e.ui_main->class_name) + of_optional(e.ui_main->node);
    return n;
}

// A name of 10 bytes counts as 8 + 10 + 16 = 34.
std::size_t of_name(const Name& name) {
    // The block: a count and a size before the bytes.
    return name.empty() ? 0 : 2 * sizeof(std::uint32_t) + name.size() + BLOCK;
}

} // namespace

std::size_t heap(const std::string& s) {
    const char* object = reinterpret_cast<const char*>(&s);
    // Short text is stored inside the string object, so a data pointer within the object's own
    // bytes means there is no separate buffer.
    const bool inline_text = s.data() >= object && s.data() < object + sizeof(s);
    // The 1 is for the terminating null: a capacity of 200 gives 200 + 1 + 16 = 217.
    return inline_text ? 0 : s.capacity() + 1 + BLOCK;
}

std::size_t file_model(const FileModel& file) {
    std::size_t n = sizeof(FileModel) + CONTROL + BLOCK;
    // The path is a shared string with an allocation of its own; a model without one adds nothing.
    if (file.path) n += sizeof(std::string) + CONTROL + BLOCK + heap(*file.path);
    n += heap(file.kind.name);
    n += of_facts(file.facts);
    n += of_extra(file.extra);
    return n;
}

FileBytes file_models(std::span<const KivModel* const> models) {
    // Keyed by address, so copies that share a file model meet at one entry, while equal models
    // allocated apart stay separate. The model pointers must not be null.
    std::unordered_map<const FileModel*, std::size_t> holders;
    for (const KivModel* model : models) {
        for (const auto& [rel, file] : model->files)
            if (file) ++holders[file.get()];
    }
    FileBytes out;
    for (const auto& [file, count] : holders) {
        const std::size_t n = file_model(*file);
        out.all += n;
        // `shared` is a part of `all`, not an addition to it: one file of n bytes held by two
        // models gives n in both.
        if (count > 1) out.shared += n;
    }
    return out;
}

std::size_t index(const KivModel& model) {
    std::size_t n = 0;
    for (const auto& [key, refs] : model.index)
        n += NODE + sizeof(std::pair<const Key, std::vector<FactRef>>) + of_name(key.name) +
             flat(refs);
    using Count = std::pair<const std::string, std::uint32_t>;
    // This map is a hash table, so its bucket array, one pointer per bucket, comes on top of the
    // nodes.
    n += model.prefix_counts.bucket_count() * sizeof(void*);
    for (const Count& entry : model.prefix_counts)
        n += NODE + sizeof(Count) + heap(entry.first);
    // Only the node, the shared pointer and the key; the file models themselves are left to
    // `file_models`.
    for (const auto& [rel, file] : model.files)
        n += NODE + sizeof(std::pair<const std::string, std::shared_ptr<const FileModel>>) +
             heap(rel);
    for (const auto& [rel, reason] : model.skipped)
        n += NODE + sizeof(std::pair<const std::string, SkipReason>) + heap(rel);
    for (const auto& [rel, stamp] : model.stamps)
        n += NODE + sizeof(std::pair<const std::string, KivModel::ReadStamp>) + heap(rel);
    return n;
}

} // namespace ide_kiv_model::memory
