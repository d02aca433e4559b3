#include "ide-kiv-chm/db.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "ide-core/unicode.hpp"
#include "ide-kiv-chm/corpus.hpp"

// The compressed help corpus; defined by the embedded-data library the program
// links (the real one, or a damaged one in a test).
namespace kiv_data {
std::span<const std::uint8_t> help_corpus();
}

namespace ide_kiv_chm::db {

namespace {

constexpr std::string_view PREFIX = "chm:";

} // namespace

const ide_core::regex::Regex& image_re() {
    static const ide_core::regex::Regex re =
        ide_core::regex::Regex::fixed(R"(!\[[^\]]*\]\([^)]*\))");
    return re;
}

const ide_core::regex::Regex& link_re() {
    static const ide_core::regex::Regex re =
        ide_core::regex::Regex::fixed(R"(\[([^\]]*)\]\([^)]*\))");
    return re;
}

std::string searchable(std::string_view markdown) {
    // Images first, so a linked image goes as a whole and no "!" is left behind.
    std::string without_images = image_re().replace_all(markdown, "");
    return link_re().replace_all(without_images, "$1");
}

std::shared_ptr<const ChmDb> ChmDb::builtin() {
    // Built by the first caller; the others wait for it (function-local static).
    static const std::shared_ptr<const ChmDb> db = from_gzip(kiv_data::help_corpus());
    return db;
}

std::shared_ptr<const ChmDb> ChmDb::from_gzip(std::span<const std::uint8_t> gz) {
    // An unreadable corpus gives the empty database, silently: hovers then
    // simply show no help section.
    try {
        auto corpus = corpus::load(gz);
        if (corpus) return from_corpus(*std::move(corpus));
    } catch (const std::exception&) {
    }
    return from_corpus(model::Corpus{});
}

std::shared_ptr<const ChmDb> ChmDb::from_corpus(model::Corpus corpus) {
    auto db = std::make_shared<ChmDb>();
    db->page_by_id.reserve(corpus.pages.size());
    db->page_by_lower_id.reserve(corpus.pages.size());
    db->search_texts.reserve(corpus.pages.size());
    for (std::size_t i = 0; i < corpus.pages.size(); ++i) {
        const model::ChmPage& page = corpus.pages[i];
        db->page_by_id.insert_or_assign(page.id, i);
        db->page_by_lower_id.try_emplace(ide_core::unicode::lower_ascii(page.id), i);
        std::string text = page.title;
        text += '\n';
        text += searchable(page.markdown);
        db->search_texts.push_back(ide_core::unicode::lower_ascii(text));
    }
    db->source = std::move(corpus.source);
    db->toc = std::move(corpus.toc);
    db->pages = std::move(corpus.pages);
    db->table_docs = std::move(corpus.table_docs);
    return db;
}

const model::ChmPage* ChmDb::get(std::string_view id) const {
    std::string_view trimmed = ide_core::unicode::trim_white_space(id);
    std::string key;
    if (!trimmed.starts_with(PREFIX)) key = PREFIX;
    key += trimmed;
    if (auto it = page_by_id.find(key); it != page_by_id.end()) return &pages[it->second];
    if (auto it = page_by_lower_id.find(ide_core::unicode::lower_ascii(key));
        it != page_by_lower_id.end()) {
        return &pages[it->second];
    }
    return nullptr;
}

} // namespace ide_kiv_chm::db
