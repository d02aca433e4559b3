/*
 * Builds one line of text that sets estimated sizes of the server's large holdings beside what the
 * allocator and the kernel report. It takes the process-wide figures first, then walks the parts
 * that are present, turns each into labelled figures and joins them at the end. Strings, vectors
 * and model parts are measured by the estimators of ide_kiv_model::memory; the findings are walked
 * under their own mutex.
 */
#include "kiv-ls/memory.hpp"

#include <malloc.h>

#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "ide-kiv-model/memory.hpp"

namespace kiv_ls::memory {

namespace {

namespace est = ide_kiv_model::memory;

// One MB is 1024 * 1024 bytes here, so 1572864 bytes print as "1.5 MB".
std::string mb(std::size_t bytes) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::size_t resident_bytes() {
    std::ifstream in("/proc/self/status");
    std::string row;
    while (std::getline(in, row)) {
        // stoull skips the blanks after the label and stops before the unit. The kernel's kB is
        // 1024 bytes: "VmRSS: 2048 kB" gives 2097152.
        if (row.starts_with("VmRSS:")) return std::stoull(row.substr(6)) * 1024;
    }
    // Without a readable status file or such a row, the figure prints as 0.0 MB and the rest of
    // the line still comes out.
    return 0;
}

std::size_t findings_bytes(diag::SharedFindings& findings) {
    using Entry = std::pair<const std::string, diag::StoredFile>;
    // Held for the whole walk, since a change to the map meanwhile could invalidate the iteration.
    std::lock_guard lock(findings.mutex);
    std::size_t n = 0;
    for (const Entry& entry : findings.by_file) {
        n += est::NODE + sizeof(Entry) + est::heap(entry.first);
        n += heap(entry.second);
    }
    return n;
}

} // namespace

std::string line(std::string_view when, const Parts& parts) {
    // The process's figures first, before the walks below allocate anything.
    const struct mallinfo2 heap = ::mallinfo2();
    const std::size_t resident = resident_bytes();
    std::vector<std::string> items;
    std::vector<const ide_kiv_model::KivModel*> models;
    for (const auto* model : parts.models)
        if (model) models.push_back(model);
    if (!models.empty()) {
        const auto files = est::file_models(models);
        items.push_back("model files " + mb(files.all));
        if (models.size() > 1) items.push_back("shared by both copies " + mb(files.shared));
        std::size_t index = 0;
        // Unlike the file models, nothing is deducted for sharing: two copies add two indexes.
        for (const auto* model : models)
            index += est::index(*model);
        items.push_back((models.size() > 1 ? fmt::format("index of {} copies ", models.size())
                                           : std::string("index ")) +
                        mb(index));
    }
    if (parts.corpus) {
        std::size_t bytes = 0, text = 0, starts = 0;
        for (const auto& file : parts.corpus->files) {
            // What is not read or decoded yet holds nothing, and measuring must not read it.
            const std::string* held = file.bytes_held();
            if (held) bytes += est::heap(*held);
            if (!file.decoded()) continue;
            // text() can be the very string bytes_held() points to; comparing addresses keeps it
            // from counting twice.
            if (&file.text() != held) text += est::heap(file.text());
            starts += est::flat(file.line_starts());
        }
        items.push_back("corpus bytes " + mb(bytes));
        items.push_back("corpus text " + mb(text));
        items.push_back("corpus line starts " + mb(starts));
        // Built lazily behind the corpus's own interface.
        items.push_back("corpus views n/a");
    }
    if (parts.previous && parts.previous->size() != 0) {
        const auto held = parts.previous->held();
        items.push_back("kept entries " + mb(held.entries));
        items.push_back("kept call indexes " + mb(held.calls));
        items.push_back("kept checkpoints " + mb(held.checkpoints));
        // The json, csv, ini and txt files: entries and what the rules found in them.
        items.push_back("kept data files " + mb(held.data));
    }
    if (parts.findings) items.push_back("findings " + mb(findings_bytes(*parts.findings)));
    // glibc leaves separately mapped blocks out of uordblks; hblkhd adds them, so large
    // allocations count as in use.
    items.push_back("malloc in use " + mb(heap.uordblks + heap.hblkhd));
    items.push_back("malloc free held " + mb(heap.fordblks));
    items.push_back("VmRSS " + mb(resident));
    std::string out = fmt::format("kiv-ls: memory {}: ", when);
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + items[i];
    return out + "\n";
}

std::size_t heap(const diag::StoredFile& stored) {
    return est::heap(stored.packed());
}

std::size_t heap(const ide_kiv_rules::Finding& f) {
    return est::heap(f.file) + est::heap(f.rule) + est::heap(f.message) + est::heap(f.hint) +
           ide_kiv_rules::fixes_heap(f.fixes);
}

} // namespace kiv_ls::memory
