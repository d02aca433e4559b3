#pragma once
// The help database: the pages of the help corpus in corpus order, found by id
// (exactly or ignoring ASCII case), with one ASCII-lowered search text per page.
//
//   ChmDb::builtin()            the process-wide database of the compiled-in corpus
//   ChmDb::from_corpus(corpus)  a database from a read corpus
//   ChmDb::get(id)              a page by id, with or without "chm:"
//   ChmDb::search(query)        the help search (search.hpp)
//   searchable(markdown)        Markdown without images, links reduced to their text

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ide-core/regex.hpp"
#include "ide-kiv-chm/model.hpp"

namespace ide_kiv_chm::db {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

using IdIndex = std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>;

class ChmDb {
public:
    std::string source;
    std::vector<model::TocNode> toc;
    std::vector<model::ChmPage> pages;
    // Row i: title, "\n" and searchable(markdown) of page i, ASCII letters lowered.
    std::vector<std::string> search_texts;
    std::vector<model::TableSchema> table_docs;
    // Exact id -> page; of equal ids the last page wins.
    IdIndex page_by_id;
    // ASCII-lowered id -> page; the first page wins.
    IdIndex page_by_lower_id;

    // The database of the compiled-in corpus, built on the first call; an
    // empty database when that corpus cannot be read. Never null.
    static std::shared_ptr<const ChmDb> builtin();
    // A database from gzip-compressed corpus bytes; empty when they do not
    // inflate or read.
    static std::shared_ptr<const ChmDb> from_gzip(std::span<const std::uint8_t> gz);
    static std::shared_ptr<const ChmDb> from_corpus(model::Corpus corpus);

    // The page of `id`: surrounding white space ignored, "chm:" optional,
    // ASCII case ignored when no page has the exact id. Null when none.
    const model::ChmPage* get(std::string_view id) const;

    // At most five hits, best first; empty when nothing qualifies.
    std::vector<model::SearchHit> search(std::string_view query) const;
};

// `markdown` with image references removed and links reduced to their text.
std::string searchable(std::string_view markdown);

// The two patterns `searchable` applies, compiled on first use.
const ide_core::regex::Regex& image_re();
const ide_core::regex::Regex& link_re();

} // namespace ide_kiv_chm::db
