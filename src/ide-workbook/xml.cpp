/*
 * Runs expat over a document fed in pieces and passes its events on to a Handler. The callbacks
 * reach one shared Context through expat's user data, where depth, declared prefixes and encoding
 * are kept for the Parser's queries. Parser::feed turns a handler's error, expat's own error or
 * too many held bytes into the returned status. parse feeds a whole document at once, while
 * parse_entry feeds a zip entry as it inflates and then closes it with an empty last piece.
 */
#include "ide-workbook/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "ide-workbook/reader.hpp"

namespace ide_workbook::detail::xml {

namespace {

constexpr char SEPARATOR = '\x01';

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

struct Context {
    XML_Parser parser;
    Handler& handler;
    int depth = 0;
    std::vector<std::string> prefixes; // declared, innermost last
    std::string encoding;

    // XML_FALSE makes the stop final, so XML_Parse returns an error status to feed. A callback
    // that can set the handler's error has to end with this, or expat would go on parsing.
    void check() {
        if (handler.error) XML_StopParser(parser, XML_FALSE);
    }
};

void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto& ctx = *static_cast<Context*>(data);
    // The 256th nested element still reaches the handler; the 257th sets the error instead.
    if (++ctx.depth > MAX_DEPTH) {
        ctx.handler.stop(fmt::format("XML nested deeper than {} elements", MAX_DEPTH));
    } else {
        ctx.handler.start(split(name), Attrs(atts));
    }
    ctx.check();
}

void on_end(void* data, const XML_Char* name) {
    auto& ctx = *static_cast<Context*>(data);
    // Lowered before the handler runs, so depth() inside end() no longer counts the element being
    // closed.
    --ctx.depth;
    ctx.handler.end(split(name));
    ctx.check();
}

// Expat may split one run of text over several calls, and `s` has no terminating null.
void on_text(void* data, const XML_Char* s, int len) {
    auto& ctx = *static_cast<Context*>(data);
    ctx.handler.text(std::string_view(s, static_cast<std::size_t>(len)));
    ctx.check();
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& ctx = *static_cast<Context*>(data);
    // Entities are the only use of a DTD here, and the way to bombs.
    ctx.handler.stop("XML document type declarations are not accepted");
    ctx.check();
}

// Expat reports an element's declarations before its start event and withdraws them after its end
// event, so a handler sees them in both. A null prefix, the default namespace, is kept as an empty
// string.
void on_ns_start(void* data, const XML_Char* prefix, const XML_Char*) {
    static_cast<Context*>(data)->prefixes.emplace_back(prefix ? prefix : "");
}

void on_ns_end(void* data, const XML_Char* prefix) {
    auto& prefixes = static_cast<Context*>(data)->prefixes;
    const std::string_view p = prefix ? prefix : "";
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
        if (*it == p) {
            // A reverse iterator's base is one past its element, so the next one's base is the
            // element itself. With a, b, a declared, ending a leaves a, b.
            prefixes.erase(std::next(it).base());
            return;
        }
    }
}

void on_xml_decl(void* data, const XML_Char*, const XML_Char* encoding, int) {
    static_cast<Context*>(data)->encoding = encoding ? encoding : "";
}

} // namespace

// Both views point into the given string, so a handler that keeps a name past its callback must
// copy it.
Name split(const char* name) {
    std::string_view s(name);
    const auto sep = s.rfind(SEPARATOR);
    if (sep == std::string_view::npos) return {{}, s};
    return {s.substr(0, sep), s.substr(sep + 1)};
}

std::optional<std::string_view> Attrs::get(std::string_view local) const {
    // The array alternates names and values and ends with a null name.
    for (const char** a = atts_; *a; a += 2)
        if (split(a[0]).local == local) return std::string_view(a[1]);
    return std::nullopt;
}

std::optional<std::string_view> Attrs::get(std::string_view ns, std::string_view local) const {
    for (const char** a = atts_; *a; a += 2) {
        const Name n = split(a[0]);
        // An unprefixed attribute has no namespace, even under a default one, so it matches an
        // empty `ns`.
        if (n.local == local && n.ns == ns) return std::string_view(a[1]);
    }
    return std::nullopt;
}

struct Parser::Impl {
    ParserPtr parser;
    Context ctx;
    std::string format;
    std::uint64_t fed = 0;
    std::string part;
    std::uint64_t held_bound = UINT64_MAX;
};

Parser::Parser(Handler& handler, std::string_view format)
    : impl_(new Impl{ParserPtr(XML_ParserCreateNS(nullptr, SEPARATOR)),
                     Context{nullptr, handler, 0, {}, {}},
                     std::string(format),
                     0,
                     {},
                     UINT64_MAX}) {
    XML_Parser p = impl_->parser.get();
    // No status can be returned from here, so feed reports the missing parser.
    if (!p) return;
    impl_->ctx.parser = p;
    // Impl lives on the heap, so this address holds for as long as the parser does.
    XML_SetUserData(p, &impl_->ctx);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    XML_SetStartDoctypeDeclHandler(p, on_doctype);
    XML_SetNamespaceDeclHandler(p, on_ns_start, on_ns_end);
    XML_SetXmlDeclHandler(p, on_xml_decl);
}

// Defined where Impl is complete, as unique_ptr needs in order to delete it.
Parser::~Parser() = default;

ide_core::Status Parser::feed(std::string_view piece, bool last) {
    XML_Parser p = impl_->parser.get();
    const std::string_view format = impl_->format;
    if (!p) return fail(format, "XML parser unavailable");
    Handler& handler = impl_->ctx.handler;
    // XML_Parse takes its length as an int, so a larger piece goes in steps of 16 MiB.
    constexpr std::size_t CHUNK = std::size_t{1} << 24;
    std::size_t pos = 0;
    // Runs once even for an empty piece, which lets parse_entry end the document without more
    // bytes.
    do {
        const std::size_t n = std::min(CHUNK, piece.size() - pos);
        const bool end = last && pos + n == piece.size();
        const auto status =
            XML_Parse(p, piece.data() + pos, static_cast<int>(n), end ? XML_TRUE : XML_FALSE);
        // Asked before the status, because a stop also makes XML_Parse fail and the handler's text
        // gives the reason.
        if (handler.error) return std::unexpected(handler.failure(format));
        if (status != XML_STATUS_OK)
            return fail(format, "XML error at line {}: {}", XML_GetCurrentLineNumber(p),
                        XML_ErrorString(XML_GetErrorCode(p)));
        pos += n;
        impl_->fed += n;
        // Past the last event, expat holds what it has not yet seen whole.
        const auto at = XML_GetCurrentByteIndex(p);
        // With 100 bytes fed and the last event at byte 60, 40 are held. A negative index counts
        // as 0, so everything fed is then held.
        const std::uint64_t held =
            impl_->fed - std::min<std::uint64_t>(impl_->fed, at < 0 ? 0 : std::uint64_t(at));
        if (held > impl_->held_bound)
            return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                                  part_too_large(impl_->part, held, impl_->held_bound));
    } while (pos < piece.size());
    return {};
}

ide_core::IdeError Handler::failure(std::string_view format) const {
    const std::string text = error.value_or("");
    return ide_core::IdeError(ide_core::ErrorKind::InvalidInput,
                              error_whole ? text : fmt::format("{}: {}", format, text));
}

void Handler::stop_past(std::string_view part, std::uint64_t bytes, std::uint64_t bound) {
    if (error) return;
    error = part_too_large(part, bytes, bound);
    error_whole = true;
}

void Parser::bound_held(std::string part, std::uint64_t bound) {
    impl_->part = std::move(part);
    impl_->held_bound = bound;
}

std::uint64_t Parser::event_end() const {
    XML_Parser p = impl_->parser.get();
    const auto at = XML_GetCurrentByteIndex(p);
    if (at < 0) return 0;
    // Inside a callback the index is the event's start: a tag at byte 40 that is 12 bytes long
    // ends at 52.
    return static_cast<std::uint64_t>(at) + static_cast<std::uint64_t>(XML_GetCurrentByteCount(p));
}

int Parser::depth() const {
    return impl_->ctx.depth;
}

bool Parser::prefix_bound(std::string_view prefix) const {
    if (prefix == "xml") return true;
    const auto& prefixes = impl_->ctx.prefixes;
    return std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end();
}

std::string_view Parser::declared_encoding() const {
    return impl_->ctx.encoding;
}

ide_core::Status parse(std::string_view document, Handler& handler, std::string_view format) {
    return Parser(handler, format).feed(document, true);
}

ide_core::Status parse_entry(const Zip& zip, std::string_view entry, Handler& handler,
                             std::string_view format, std::uint64_t bound) {
    Parser parser(handler, format);
    parser.bound_held(std::string(entry), bound);
    ide_core::Status parsed;
    auto read = zip.read_pieces(entry, [&](std::string_view piece) {
        parsed = parser.feed(piece, false);
        return parsed.has_value();
    });
    // A failed feed makes the read fail too, with a bare "stopped", so the parse error goes first.
    // If the read fails before any piece arrives, `parsed` is still a success and the read's error
    // is returned.
    if (!parsed) return parsed;
    if (!read) return read;
    return parser.feed({}, true);
}

} // namespace ide_workbook::detail::xml
