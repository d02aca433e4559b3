/*
 * Reads the API document from JSON text into ApiData, or gives an InvalidInput error with a
 * message that starts with "API document: ". Control runs in two stages: parse_document turns the
 * text into a JSON tree, then read_data walks the tree through one field table per record type,
 * nested records being read by the function their list or record field names. The stages share
 * nothing but the tree; the json::Ctx carries the rules and the error text through the second
 * stage.
 */
#include "ide-kiv-api/reader.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <string>

#include "ide-core/json.hpp"
#include "ide-core/json_record.hpp"

namespace ide_kiv_api::model {

namespace {

namespace json = ide_core::json;
using Json = nlohmann::json;

// Used both as the parser's limit and in the error message, so the two cannot drift apart.
constexpr std::size_t MAX_DEPTH = 127;

// The texts this document's reader has always given: no key paths, objects read whole
// before a missing key is named, "-0" is no count.
json::Rules document_rules() {
    // The wording set here reaches the caller, since read_api_data puts ctx.error into its
    // message; changing a text changes what users of the reader see.
    json::Rules rules;
    rules.key_paths = false;
    rules.missing_last = true;
    rules.minus_zero_count = false;
    rules.not_record = "not an object or array";
    rules.not_text = "expected a string";
    rules.not_list = "expected an array";
    rules.u32_too_large = {};
    return rules;
}

// Serves arguments and return values alike. In this and the following tables, OPTIONAL goes with
// std::optional members, where absence stays visible, and DEFAULTED with plain members, which keep
// the initial value from the struct.
bool read_param(json::Ctx& ctx, const Json& n, Param& out) {
    // The table is static, so it is built on the first call and reused for the many records of a
    // document. It must list a member for the document to be able to set it.
    static const json::Field<Param> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&Param::name)},
        {"ty", json::DEFAULTED, json::text(&Param::ty)},
        {"desc", json::DEFAULTED, json::text(&Param::desc)},
        {"optional", json::DEFAULTED, json::flag(&Param::optional)},
        {"refKind", json::OPTIONAL, json::named(&Param::ref_kind, API_REF_KIND_NAMES)},
        {"refBy", json::OPTIONAL, json::named(&Param::ref_by, API_REF_BY_NAMES)},
        {"refList", json::DEFAULTED, json::flag(&Param::ref_list)},
    };
    return json::read_record(ctx, n, FIELDS, out, "Param");
}

// A related page must have a title but may lack a url.
bool read_also(json::Ctx& ctx, const Json& n, AlsoPage& out) {
    static const json::Field<AlsoPage> FIELDS[] = {
        {"title", json::REQUIRED, json::text(&AlsoPage::title)},
        {"url", json::OPTIONAL, json::text(&AlsoPage::url)},
    };
    return json::read_record(ctx, n, FIELDS, out, "AlsoPage");
}

// Date and source must be present; a missing version stays an empty string, which is the date-only
// form the Markdown handles.
bool read_since(json::Ctx& ctx, const Json& n, ApiSince& out) {
    static const json::Field<ApiSince> FIELDS[] = {
        {"date", json::REQUIRED, json::text(&ApiSince::date)},
        {"version", json::DEFAULTED, json::text(&ApiSince::version)},
        {"source", json::REQUIRED, json::named(&ApiSince::source, API_SINCE_SOURCE_NAMES)},
    };
    return json::read_record(ctx, n, FIELDS, out, "ApiSince");
}

// Because "kind" is required, the struct's default of Added never stands in for a change whose
// kind was left out.
bool read_change(json::Ctx& ctx, const Json& n, ApiChange& out) {
    static const json::Field<ApiChange> FIELDS[] = {
        {"date", json::REQUIRED, json::text(&ApiChange::date)},
        {"version", json::DEFAULTED, json::text(&ApiChange::version)},
        {"kind", json::REQUIRED, json::named(&ApiChange::kind, API_CHANGE_KIND_NAMES)},
        {"text", json::REQUIRED, json::text(&ApiChange::text)},
    };
    return json::read_record(ctx, n, FIELDS, out, "ApiChange");
}

// Only name, side, kind and source are required, so an entry can be as bare as those four keys.
// The JSON key "template" lands in is_template, and the nested lists go through the readers above,
// which therefore have to be declared before this function.
bool read_entry(json::Ctx& ctx, const Json& n, ApiEntry& out) {
    static const json::Field<ApiEntry> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&ApiEntry::name)},
        {"side", json::REQUIRED, json::named(&ApiEntry::side, SIDE_NAMES)},
        {"kind", json::REQUIRED, json::named(&ApiEntry::kind, API_KIND_NAMES)},
        {"source", json::REQUIRED, json::named(&ApiEntry::source, SOURCE_NAMES)},
        {"category", json::DEFAULTED, json::text(&ApiEntry::category)},
        {"title", json::DEFAULTED, json::text(&ApiEntry::title)},
        {"signature", json::DEFAULTED, json::text(&ApiEntry::signature)},
        {"params", json::DEFAULTED, json::list(&ApiEntry::params, read_param)},
        {"returns", json::DEFAULTED, json::list(&ApiEntry::returns, read_param)},
        {"description", json::DEFAULTED, json::text(&ApiEntry::description)},
        {"examples", json::DEFAULTED, json::list(&ApiEntry::examples, json::read_text)},
        {"url", json::OPTIONAL, json::text(&ApiEntry::url)},
        {"pageId", json::OPTIONAL, json::u32(&ApiEntry::page_id)},
        {"file", json::OPTIONAL, json::text(&ApiEntry::file)},
        {"line", json::OPTIONAL, json::u32(&ApiEntry::line)},
        {"template", json::DEFAULTED, json::flag(&ApiEntry::is_template)},
        {"also", json::DEFAULTED, json::list(&ApiEntry::also, read_also)},
        {"resultEvents", json::DEFAULTED, json::list(&ApiEntry::result_events, json::read_text)},
        {"since", json::OPTIONAL, json::record(&ApiEntry::since, read_since)},
        {"changes", json::DEFAULTED, json::list(&ApiEntry::changes, read_change)},
    };
    return json::read_record(ctx, n, FIELDS, out, "ApiEntry");
}

// A missing "side" is meaningful here: the member stays empty and the ghost applies to every side.
// The level has to be spelled out, so its default of Error is not used for a document that forgets
// it.
bool read_ghost(json::Ctx& ctx, const Json& n, Ghost& out) {
    static const json::Field<Ghost> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&Ghost::name)},
        {"side", json::OPTIONAL, json::named(&Ghost::side, SIDE_NAMES)},
        {"object", json::DEFAULTED, json::flag(&Ghost::object)},
        {"level", json::REQUIRED, json::named(&Ghost::level, GHOST_LEVEL_NAMES)},
        {"reason", json::REQUIRED, json::text(&Ghost::reason)},
        {"fix", json::OPTIONAL, json::text(&Ghost::fix)},
    };
    return json::read_record(ctx, n, FIELDS, out, "Ghost");
}

// A release has no defaults; the date and both version texts must be given.
bool read_release(json::Ctx& ctx, const Json& n, ApiRelease& out) {
    static const json::Field<ApiRelease> FIELDS[] = {
        {"date", json::REQUIRED, json::text(&ApiRelease::date)},
        {"client", json::REQUIRED, json::text(&ApiRelease::client)},
        {"server", json::REQUIRED, json::text(&ApiRelease::server)},
    };
    return json::read_record(ctx, n, FIELDS, out, "ApiRelease");
}

// The value is read as text even for a number, because it is Lua source: 5 has to be written "5"
// in the JSON, and a Lua string keeps its own quotes inside the JSON ones.
bool read_const(json::Ctx& ctx, const Json& n, ApiConst& out) {
    static const json::Field<ApiConst> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&ApiConst::name)},
        {"group", json::REQUIRED, json::text(&ApiConst::group)},
        {"side", json::REQUIRED, json::named(&ApiConst::side, SIDE_NAMES)},
        {"value", json::DEFAULTED, json::text(&ApiConst::value)},
        {"desc", json::DEFAULTED, json::text(&ApiConst::desc)},
        {"url", json::OPTIONAL, json::text(&ApiConst::url)},
    };
    return json::read_record(ctx, n, FIELDS, out, "ApiConst");
}

// File and line are required here, unlike in ApiEntry, where both may be absent.
bool read_global(json::Ctx& ctx, const Json& n, ApiGlobal& out) {
    static const json::Field<ApiGlobal> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&ApiGlobal::name)},
        {"side", json::REQUIRED, json::named(&ApiGlobal::side, SIDE_NAMES)},
        {"kind", json::REQUIRED, json::named(&ApiGlobal::kind, API_GLOBAL_KIND_NAMES)},
        {"value", json::DEFAULTED, json::text(&ApiGlobal::value)},
        {"file", json::REQUIRED, json::text(&ApiGlobal::file)},
        {"line", json::REQUIRED, json::u32(&ApiGlobal::line)},
    };
    return json::read_record(ctx, n, FIELDS, out, "ApiGlobal");
}

// Root of the walk. "doc_snapshot" is the one key in snake case. Entries and ghosts must be
// present, while the other three lists may be missing and stay empty. The schema number is stored
// without being compared with anything here.
bool read_data(json::Ctx& ctx, const Json& n, ApiData& out) {
    static const json::Field<ApiData> FIELDS[] = {
        {"schema", json::REQUIRED, json::u32(&ApiData::schema)},
        {"doc_snapshot", json::REQUIRED, json::text(&ApiData::doc_snapshot)},
        {"entries", json::REQUIRED, json::list(&ApiData::entries, read_entry)},
        {"ghosts", json::REQUIRED, json::list(&ApiData::ghosts, read_ghost)},
        {"releases", json::DEFAULTED, json::list(&ApiData::releases, read_release)},
        {"consts", json::DEFAULTED, json::list(&ApiData::consts, read_const)},
        {"globals", json::DEFAULTED, json::list(&ApiData::globals, read_global)},
    };
    return json::read_record(ctx, n, FIELDS, out, "ApiData");
}

// Gives the JSON tree or a finished error whose message already has the "API document: " prefix.
ide_core::Result<Json> parse_document(std::string_view json_text) {
    // nlohmann would skip a byte-order mark; the document may not start with one.
    std::size_t i = 0;
    // Skips just the four blanks JSON allows, so that the first real character can be examined.
    while (i < json_text.size() && (json_text[i] == ' ' || json_text[i] == '\t' ||
                                    json_text[i] == '\n' || json_text[i] == '\r')) {
        ++i;
    }
    // The end test comes first and guards the index when the text is empty or all blanks. A bare
    // value such as 42 is refused here, as is a byte-order mark, whose first byte is neither
    // bracket. An array passes and is left to read_data.
    if (i == json_text.size() || (json_text[i] != '{' && json_text[i] != '[')) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              "API document: the top-level value is not an object or array");
    }
    // The whole text is parsed, leading blanks included; `i` served only the check above.
    auto value = json::parse_strict_fault(json_text, MAX_DEPTH);
    // The move hands the tree over without copying it, which matters for a large document.
    if (value) return std::move(*value);
    const json::ParseFault& fault = value.error();
    std::string why;
    // What fault.detail holds depends on the kind: for a duplicate key it is the key itself, for a
    // syntax fault the explanation that follows the byte position.
    switch (fault.kind) {
    case json::ParseFault::Kind::Syntax:
        why = fmt::format("malformed JSON at byte {}: {}", fault.byte, fault.detail);
        break;
    case json::ParseFault::Kind::DuplicateKey:
        why = fmt::format("duplicate key \"{}\"", fault.detail);
        break;
    case json::ParseFault::Kind::TooDeep:
        why = fmt::format("nesting deeper than {}", MAX_DEPTH);
        break;
    case json::ParseFault::Kind::Other:
        // Keeps the message from ending right after the prefix when the parser gives no detail.
        why = fault.detail.empty() ? "malformed JSON" : fault.detail;
        break;
    }
    return ide_core::fail(ide_core::ErrorKind::InvalidInput, fmt::format("API document: {}", why));
}

} // namespace

// Returns a complete ApiData or an error, never a partly filled record: `data` is local and is
// dropped when a field fails.
ide_core::Result<ApiData> read_api_data(std::string_view json_text) {
    // Exceptions derived from std::exception, such as std::bad_alloc during the read, become a
    // failed Result like other faults.
    try {
        auto value = parse_document(json_text);
        // Passed on unchanged, since parse_document has already added the prefix; adding it again
        // would double it.
        if (!value) return std::unexpected(value.error());
        json::Ctx ctx{document_rules(), {}};
        ApiData data;
        // On false the reason is in ctx.error, which has no prefix yet, so it is added below.
        if (!read_data(ctx, *value, data)) {
            return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                                  fmt::format("API document: {}", ctx.error));
        }
        return data;
    } catch (const std::exception& e) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("API document: {}", e.what()));
    }
}

} // namespace ide_kiv_api::model
