/*
 * Turns the bytes of a metadata document into a `KivMeta`. `read_meta` parses the JSON, then
 * `read_kiv_meta` works down the tree: every record has a reader with a table of key, presence
 * rule and member reader, which it passes to `json::read_record`. The small templates at the top
 * build member readers for enumerations, nested records, optional flags and text lists. All
 * readers share one `Ctx`, which carries the rules and the error text; a reader that returns false
 * has left its message there, and its callers only pass the failure on.
 */
#include "ide-kiv-meta/types.hpp"

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/json_record.hpp"
#include "ide-kiv-meta/types_names.hpp"

namespace ide_kiv_meta::types {

namespace {

namespace json = ide_core::json;
using ide_core::names::Name;
using Json = nlohmann::json;
using json::DEFAULTED;
using json::OPTIONAL;
using json::REQUIRED;

// Metadata files are objects only, with plain-string enumerations.
json::Rules meta_rules() {
    // `read_meta` puts these rules into the one context that all readers share, so they hold at
    // every depth of the document.
    json::Rules rules;
    rules.positional = false;
    rules.minus_zero_count = false;
    rules.not_record = "expected an object";
    rules.names.unit_object = false;
    return rules;
}

// An enumeration spelled exactly as its table lists it; a failure lists the spellings.
template <typename E, std::size_t N>
bool read_spelled(json::Ctx& ctx, const Json& v, E& out, const Name<E> (&table)[N]) {
    // A value that is not a string is a wrong type, while a string absent from the table is an
    // unknown variant. `out` is written only after both checks have passed.
    if (!v.is_string()) return ctx.fail(json::invalid_type(json::unexpected(v), "a string"));
    auto value = ide_core::names::from_name(table, v.get_ref<const std::string&>());
    if (!value) return ctx.fail(json::unknown_variant(v.get_ref<const std::string&>(), table));
    out = *value;
    return true;
}

// The lambda keeps a reference to the table, not a copy, and itself lives on in a static field
// table. An array passed here must therefore have static lifetime.
template <typename T, typename E, std::size_t N>
json::Read<T> spelled(E T::*m, const Name<E> (&table)[N]) {
    return
        [m, &table](json::Ctx& c, const Json& v, T& r) { return read_spelled(c, v, r.*m, table); };
}

// Chosen when the member is a `std::optional`. The value is read into a local first, so a failed
// read leaves the member as it was instead of engaged with a zero value.
template <typename T, typename E, std::size_t N>
json::Read<T> spelled(std::optional<E> T::*m, const Name<E> (&table)[N]) {
    return [m, &table](json::Ctx& c, const Json& v, T& r) {
        E e{};
        if (!read_spelled(c, v, e, table)) return false;
        r.*m = e;
        return true;
    };
}

// A record held by value (required or with a default).
template <typename T, typename U, typename ReadOne>
json::Read<T> nested(U T::*m, ReadOne read_one) {
    // `read_one` fills the member in place, so a failure can leave it half filled. That does no
    // harm because `read_meta` returns only the error in that case.
    return [m, read_one](json::Ctx& c, const Json& v, T& r) { return read_one(c, v, r.*m); };
}

// Keeps an explicit false apart from no value at all, a difference that `LayoutDir::present` and
// `Trigger::in_official_doc` rely on.
template <typename T> json::Read<T> maybe_flag(std::optional<bool> T::*m) {
    return [m](json::Ctx& c, const Json& v, T& r) {
        bool b = false;
        if (!json::read_bool(c, v, b)) return false;
        r.*m = b;
        return true;
    };
}

// Elements go through `read_text`, the reader that `read_params` also uses for its values.
template <typename T> json::Read<T> texts(std::vector<std::string> T::*m) {
    return json::list(m, json::read_text);
}

// All three keys are required, so the struct's initial values, `Medium` and `inferred = true`,
// matter only for records built in code and never stand in for a key missing from a file. As in
// the other readers, the field table is a function-local static: it is built on the first call and
// reused for every later record.
bool read_provenance(json::Ctx& ctx, const Json& v, Provenance& out) {
    static const json::Field<Provenance> FIELDS[] = {
        {"source", REQUIRED, json::text(&Provenance::source)},
        {"confidence", REQUIRED, spelled(&Provenance::confidence, names::CONFIDENCE)},
        {"inferred", REQUIRED, json::flag(&Provenance::inferred)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct Provenance");
}

// `mode` must be stated in the file; the member's initial `Extracted` is not a fallback for a
// document that leaves it out.
bool read_generator(json::Ctx& ctx, const Json& v, Generator& out) {
    static const json::Field<Generator> FIELDS[] = {
        {"name", REQUIRED, json::text(&Generator::name)},
        {"version", REQUIRED, json::text(&Generator::version)},
        {"mode", REQUIRED, spelled(&Generator::mode, names::GENERATOR_MODE)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct Generator");
}

// The quoted keys are the file format and the member pointers are the C++ side. Renaming a member
// leaves files readable, while changing a key string breaks existing ones. A file without
// "compatibleEngines" gives an empty list, not an error.
bool read_version(json::Ctx& ctx, const Json& v, VersionInfo& out) {
    static const json::Field<VersionInfo> FIELDS[] = {
        {"kivVersion", REQUIRED, json::text(&VersionInfo::kiv_version)},
        {"semver", OPTIONAL, json::text(&VersionInfo::semver)},
        {"build", OPTIONAL, json::text(&VersionInfo::build)},
        {"clientKivVersion", OPTIONAL, json::text(&VersionInfo::client_kiv_version)},
        {"compatibleEngines", DEFAULTED, texts(&VersionInfo::compatible_engines)},
        {"provenance", REQUIRED, nested(&VersionInfo::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct VersionInfo");
}

// Fields are read one by one and not checked against each other, so a `base` of `ClientKiv` with a
// `side` of `Server` is accepted. `encoding` and `dialect` are plain text here, unlike the four
// enumerations, so a new encoding name needs no change to a table.
bool read_layout_dir(json::Ctx& ctx, const Json& v, LayoutDir& out) {
    static const json::Field<LayoutDir> FIELDS[] = {
        {"id", REQUIRED, json::text(&LayoutDir::id)},
        {"base", REQUIRED, spelled(&LayoutDir::base, names::DIR_BASE)},
        {"path", REQUIRED, json::text(&LayoutDir::path)},
        {"side", REQUIRED, spelled(&LayoutDir::side, names::SIDE)},
        {"zone", REQUIRED, spelled(&LayoutDir::zone, names::ZONE_KIND)},
        {"protection", REQUIRED, spelled(&LayoutDir::protection, names::PROTECTION)},
        {"encoding", REQUIRED, json::text(&LayoutDir::encoding)},
        {"dialect", OPTIONAL, json::text(&LayoutDir::dialect)},
        {"scanned", REQUIRED, json::flag(&LayoutDir::scanned)},
        {"description", REQUIRED, json::text(&LayoutDir::description)},
        {"present", OPTIONAL, maybe_flag(&LayoutDir::present)},
        {"provenance", REQUIRED, nested(&LayoutDir::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct LayoutDir");
}

// The list sits inside an object of its own, so an empty object reads as a layout without
// directories.
bool read_layout(json::Ctx& ctx, const Json& v, Layout& out) {
    static const json::Field<Layout> FIELDS[] = {
        {"dirs", DEFAULTED, json::list(&Layout::dirs, read_layout_dir)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct Layout");
}

// `value` is read as text whatever `kind` says; interpreting it as a glob, a table name or a
// pattern is left to the code that uses the rule.
bool read_detect(json::Ctx& ctx, const Json& v, DetectRule& out) {
    static const json::Field<DetectRule> FIELDS[] = {
        {"kind", REQUIRED, spelled(&DetectRule::kind, names::DETECT_KIND)},
        {"value", REQUIRED, json::text(&DetectRule::value)},
        {"note", OPTIONAL, json::text(&DetectRule::note)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct DetectRule");
}

// `text` and `params` are stored side by side and neither is derived from the other. A signature
// without parameters has to write an empty list, because leaving "params" out is an error.
bool read_signature(json::Ctx& ctx, const Json& v, Signature& out) {
    static const json::Field<Signature> FIELDS[] = {
        {"text", REQUIRED, json::text(&Signature::text)},
        {"params", REQUIRED, texts(&Signature::params)},
        {"provenance", REQUIRED, nested(&Signature::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct Signature");
}

bool read_doc_ref(json::Ctx& ctx, const Json& v, DocRef& out) {
    static const json::Field<DocRef> FIELDS[] = {
        {"path", REQUIRED, json::text(&DocRef::path)},
        {"provenance", REQUIRED, nested(&DocRef::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct DocRef");
}

// The two signatures and `doc` may be absent, so they go through `json::record`, which fills an
// optional member; `provenance` is held by value and goes through `nested`. "frequency" is
// required, so a file cannot obtain `Frequency::Unknown` by omitting the key.
bool read_trigger(json::Ctx& ctx, const Json& v, Trigger& out) {
    static const json::Field<Trigger> FIELDS[] = {
        {"engineName", REQUIRED, json::text(&Trigger::engine_name)},
        {"cnName", OPTIONAL, json::text(&Trigger::cn_name)},
        {"category", OPTIONAL, json::text(&Trigger::category)},
        {"origin", REQUIRED, spelled(&Trigger::origin, names::TRIGGER_ORIGIN)},
        {"role", REQUIRED, spelled(&Trigger::role, names::TRIGGER_ROLE)},
        {"interceptor", REQUIRED, json::flag(&Trigger::interceptor)},
        {"dirSignature", OPTIONAL, json::record(&Trigger::dir_signature, read_signature)},
        {"registerSignature", OPTIONAL, json::record(&Trigger::register_signature, read_signature)},
        {"frequency", REQUIRED, spelled(&Trigger::frequency, names::FREQUENCY)},
        {"frequencyGroup", OPTIONAL, json::text(&Trigger::frequency_group)},
        {"doc", OPTIONAL, json::record(&Trigger::doc, read_doc_ref)},
        {"inOfficialDoc", OPTIONAL, maybe_flag(&Trigger::in_official_doc)},
        {"triggerFile", OPTIONAL, json::text(&Trigger::trigger_file)},
        {"notes", OPTIONAL, json::text(&Trigger::notes)},
        {"provenance", REQUIRED, nested(&Trigger::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct Trigger");
}

// `prefix` is required next to `pattern` and is not computed from it, so whoever writes the
// document must keep the two in step. Origin, role and directory signature have no keys here,
// although `read_trigger` knows them.
bool read_template(json::Ctx& ctx, const Json& v, TriggerTemplate& out) {
    static const json::Field<TriggerTemplate> FIELDS[] = {
        {"pattern", REQUIRED, json::text(&TriggerTemplate::pattern)},
        {"prefix", REQUIRED, json::text(&TriggerTemplate::prefix)},
        {"xMeaning", OPTIONAL, json::text(&TriggerTemplate::x_meaning)},
        {"interceptor", REQUIRED, json::flag(&TriggerTemplate::interceptor)},
        {"frequency", REQUIRED, spelled(&TriggerTemplate::frequency, names::FREQUENCY)},
        {"frequencyGroup", OPTIONAL, json::text(&TriggerTemplate::frequency_group)},
        {"registerSignature", OPTIONAL,
         json::record(&TriggerTemplate::register_signature, read_signature)},
        {"doc", OPTIONAL, json::record(&TriggerTemplate::doc, read_doc_ref)},
        {"provenance", REQUIRED, nested(&TriggerTemplate::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct TriggerTemplate");
}

// Single triggers and numbered families stay in separate lists, and a document may leave out
// either one.
bool read_triggers(json::Ctx& ctx, const Json& v, TriggerSection& out) {
    static const json::Field<TriggerSection> FIELDS[] = {
        {"entries", DEFAULTED, json::list(&TriggerSection::entries, read_trigger)},
        {"templates", DEFAULTED, json::list(&TriggerSection::templates, read_template)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct TriggerSection");
}

// Each end is read on its own as an unsigned 32-bit number. The two are not compared here, so code
// using a range cannot take `from <= to` as established by the reader.
bool read_range(json::Ctx& ctx, const Json& v, NumRange& out) {
    static const json::Field<NumRange> FIELDS[] = {
        {"from", REQUIRED, json::u32(&NumRange::from)},
        {"to", REQUIRED, json::u32(&NumRange::to)},
        {"note", OPTIONAL, json::text(&NumRange::note)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct NumRange");
}

// Only the name is required; a parameter whose type and description are both unknown is still a
// valid one.
bool read_api_param(json::Ctx& ctx, const Json& v, ApiParam& out) {
    static const json::Field<ApiParam> FIELDS[] = {
        {"name", REQUIRED, json::text(&ApiParam::name)},
        {"type", OPTIONAL, json::text(&ApiParam::type)},
        {"description", OPTIONAL, json::text(&ApiParam::description)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct ApiParam");
}

// Both keys are optional, so an empty object is a valid return value and still adds one element to
// `ApiEntry::returns`.
bool read_api_return(json::Ctx& ctx, const Json& v, ApiReturn& out) {
    static const json::Field<ApiReturn> FIELDS[] = {
        {"type", OPTIONAL, json::text(&ApiReturn::type)},
        {"description", OPTIONAL, json::text(&ApiReturn::description)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct ApiReturn");
}

// "params" and "returns" must be present even when they are empty, whereas a missing "vararg"
// simply means false. A function without arguments or results therefore writes two empty lists.
bool read_api_entry(json::Ctx& ctx, const Json& v, ApiEntry& out) {
    static const json::Field<ApiEntry> FIELDS[] = {
        {"name", REQUIRED, json::text(&ApiEntry::name)},
        {"owner", OPTIONAL, json::text(&ApiEntry::owner)},
        {"style", REQUIRED, spelled(&ApiEntry::style, names::CALL_STYLE)},
        {"side", REQUIRED, spelled(&ApiEntry::side, names::SIDE)},
        {"params", REQUIRED, json::list(&ApiEntry::params, read_api_param)},
        {"vararg", DEFAULTED, json::flag(&ApiEntry::vararg)},
        {"returns", REQUIRED, json::list(&ApiEntry::returns, read_api_return)},
        {"summary", REQUIRED, json::text(&ApiEntry::summary)},
        {"file", REQUIRED, json::text(&ApiEntry::file)},
        {"line", REQUIRED, json::u32(&ApiEntry::line)},
        {"provenance", REQUIRED, nested(&ApiEntry::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct ApiEntry");
}

// Parameters are bare names here, not the records with type and description that `read_api_param`
// reads.
bool read_library_fn(json::Ctx& ctx, const Json& v, LibraryFn& out) {
    static const json::Field<LibraryFn> FIELDS[] = {
        {"name", REQUIRED, json::text(&LibraryFn::name)},
        {"params", REQUIRED, texts(&LibraryFn::params)},
        {"line", REQUIRED, json::u32(&LibraryFn::line)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct LibraryFn");
}

// Neither a module nor its functions carry a provenance; the one on the enclosing `LibraryInfo` is
// all there is for them.
bool read_library_module(json::Ctx& ctx, const Json& v, LibraryModule& out) {
    static const json::Field<LibraryModule> FIELDS[] = {
        {"name", REQUIRED, json::text(&LibraryModule::name)},
        {"file", REQUIRED, json::text(&LibraryModule::file)},
        {"summary", OPTIONAL, json::text(&LibraryModule::summary)},
        {"functions", REQUIRED, json::list(&LibraryModule::functions, read_library_fn)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct LibraryModule");
}

// Top of a three-level chain: library, modules, functions. `side` and `dir` are given once at this
// level and are not repeated below it.
bool read_library(json::Ctx& ctx, const Json& v, LibraryInfo& out) {
    static const json::Field<LibraryInfo> FIELDS[] = {
        {"name", REQUIRED, json::text(&LibraryInfo::name)},
        {"side", REQUIRED, spelled(&LibraryInfo::side, names::SIDE)},
        {"dir", REQUIRED, json::text(&LibraryInfo::dir)},
        {"modules", REQUIRED, json::list(&LibraryInfo::modules, read_library_module)},
        {"provenance", REQUIRED, nested(&LibraryInfo::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct LibraryInfo");
}

bool read_apis(json::Ctx& ctx, const Json& v, ApiSection& out) {
    static const json::Field<ApiSection> FIELDS[] = {
        {"entries", DEFAULTED, json::list(&ApiSection::entries, read_api_entry)},
        {"libraries", DEFAULTED, json::list(&ApiSection::libraries, read_library)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct ApiSection");
}

// "signatureFlavor" picks the `spelled` overload for optional members, so leaving it out gives no
// flavor instead of the first enumerator.
bool read_mechanism(json::Ctx& ctx, const Json& v, Mechanism& out) {
    static const json::Field<Mechanism> FIELDS[] = {
        {"id", REQUIRED, json::text(&Mechanism::id)},
        {"name", REQUIRED, json::text(&Mechanism::name)},
        {"summary", REQUIRED, json::text(&Mechanism::summary)},
        {"identity", REQUIRED, json::text(&Mechanism::identity)},
        {"detect", REQUIRED, json::list(&Mechanism::detect, read_detect)},
        {"signatureFlavor", OPTIONAL,
         spelled(&Mechanism::signature_flavor, names::SIGNATURE_FLAVOR)},
        {"provenance", REQUIRED, nested(&Mechanism::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct Mechanism");
}

// `values` and `ranges` are independent, so a convention may give words, number ranges, both or
// neither.
bool read_convention(json::Ctx& ctx, const Json& v, Convention& out) {
    static const json::Field<Convention> FIELDS[] = {
        {"id", REQUIRED, json::text(&Convention::id)},
        {"title", REQUIRED, json::text(&Convention::title)},
        {"description", REQUIRED, json::text(&Convention::description)},
        {"values", DEFAULTED, texts(&Convention::values)},
        {"ranges", DEFAULTED, json::list(&Convention::ranges, read_range)},
        {"provenance", REQUIRED, nested(&Convention::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct Convention");
}

// Text values by key; the strict parse has already refused a key given twice.
bool read_params(json::Ctx& ctx, const Json& v, std::map<std::string, std::string>& out) {
    // The keys are free text, so there is no field table to check them against and the object is
    // walked by hand.
    if (!v.is_object()) return ctx.fail(json::invalid_type(json::unexpected(v), "a map"));
    for (const auto& [key, value] : v.items()) {
        std::string text;
        if (!json::read_text(ctx, value, text)) {
            // Puts the key in front of the message, since the reader of the value does not know
            // it. For {"max": 3} the number is refused, because values must be strings, and the
            // message starts with "max" in quotes; {"max": "3"} is accepted.
            ctx.error = fmt::format("\"{}\": {}", key, ctx.error);
            return false;
        }
        out.emplace(key, std::move(text));
    }
    return true;
}

// `nested` needs only a callable of the right shape, so it serves the free-key map of
// `read_params` as well as proper records.
bool read_rule(json::Ctx& ctx, const Json& v, RuleDecl& out) {
    static const json::Field<RuleDecl> FIELDS[] = {
        {"id", REQUIRED, json::text(&RuleDecl::id)},
        {"defaultLevel", REQUIRED, spelled(&RuleDecl::default_level, names::RULE_LEVEL)},
        {"title", REQUIRED, json::text(&RuleDecl::title)},
        {"params", DEFAULTED, nested(&RuleDecl::params, read_params)},
        {"provenance", REQUIRED, nested(&RuleDecl::provenance, read_provenance)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct RuleDecl");
}

// Only the schema version, the generator and the version block are required; a document with just
// these three reads with every other section empty. The schema number is stored as read and not
// compared with a supported one, which leaves that decision to the caller. A new section needs an
// entry here and a member in `KivMeta`; marking it DEFAULTED keeps older documents readable.
bool read_kiv_meta(json::Ctx& ctx, const Json& v, KivMeta& out) {
    static const json::Field<KivMeta> FIELDS[] = {
        {"schemaVersion", REQUIRED, json::u32(&KivMeta::schema_version)},
        {"generator", REQUIRED, nested(&KivMeta::generator, read_generator)},
        {"version", REQUIRED, nested(&KivMeta::version, read_version)},
        {"triggers", DEFAULTED, nested(&KivMeta::triggers, read_triggers)},
        {"mechanisms", DEFAULTED, json::list(&KivMeta::mechanisms, read_mechanism)},
        {"layout", DEFAULTED, nested(&KivMeta::layout, read_layout)},
        {"apis", DEFAULTED, nested(&KivMeta::apis, read_apis)},
        {"conventions", DEFAULTED, json::list(&KivMeta::conventions, read_convention)},
        {"rules", DEFAULTED, json::list(&KivMeta::rules, read_rule)},
    };
    return json::read_record(ctx, v, FIELDS, out, "struct KivMeta");
}

} // namespace

ide_core::Result<KivMeta> read_meta(std::string_view bytes) {
    // Broken syntax and repeated keys end here with the parser's own error, before any record is
    // read. Failures found later carry the text gathered in `ctx.error` instead.
    auto value = json::parse_strict(bytes);
    if (!value) return std::unexpected(value.error());
    json::Ctx ctx{meta_rules(), {}};
    // The record stays local until all of it has been read, so a caller gets either a complete
    // document or an error, never a partly filled one.
    KivMeta meta;
    if (!read_kiv_meta(ctx, *value, meta))
        return ide_core::fail(ide_core::ErrorKind::InvalidInput, ctx.error);
    return meta;
}

} // namespace ide_kiv_meta::types
