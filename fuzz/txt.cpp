// TXT scripts: the bytes of a script file decoded as the engine reads them, lexed line by line,
// parsed, and checked against an empty table and index. Every span must lie inside the text
// and run forwards.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "ide-kiv-txt/check.hpp"
#include "ide-kiv-txt/lex.hpp"
#include "ide-kiv-txt/parse.hpp"
#include "ide-kiv-txt/text.hpp"

namespace txt = ide_kiv_txt;

namespace {

void check_span(const txt::model::Span& s, std::size_t size) {
    if (s.start.offset > s.end.offset || s.end.offset > size) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = txt::text::decode_gbk(kiv_fuzz::text(data, size)).text;
    for (const txt::lex::Token& t : txt::lex::tokenize(text))
        if (t.start >= t.end || t.end > text.size()) std::abort();
    for (const txt::lex::RawRef& r : txt::lex::scan_refs(text))
        if (r.start >= r.end || r.end > text.size()) std::abort();
    const txt::model::TxtDoc doc = txt::parse::parse(text);
    for (const txt::model::Item* item : doc.all_items()) {
        check_span(item->span, text.size());
        for (const txt::model::Ref& r : item->refs)
            check_span(r.span, text.size());
    }
    static const txt::commands::CommandDb db;
    static const txt::index::TxtIndex index;
    for (const auto& d : txt::check::check_with("QuestDiary/fuzz.txt", doc, db, index))
        check_span(d.span, text.size());
    return 0;
}
