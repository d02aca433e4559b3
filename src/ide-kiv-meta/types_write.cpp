/*
 * Turns a KivMeta into indented JSON text. write_meta lays out the top-level sections and uses
 * list() to run one small function per record, and those functions share helpers for provenance,
 * signatures and optional values. Keys come out in the order they are inserted, so the order of
 * the statements is the order in the file. Empty optionals leave their key out, while empty lists
 * are still written as []. Key names and nesting have to match what read_meta expects.
 */
#include "ide-kiv-meta/types.hpp"

#include <nlohmann/json.hpp>

#include "ide-kiv-meta/types_names.hpp"

namespace ide_kiv_meta::types {

namespace {

using OrderedJson = nlohmann::ordered_json;
using ide_core::names::name;

// Tests presence, not the value: an optional that holds false or an empty text is still written,
// and only an empty optional is skipped. No null is written in its place.
template <typename T> void put(OrderedJson& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}

OrderedJson provenance(const Provenance& p) {
    // A brace list in which each element is a pair starting with a text becomes a JSON object. The
    // record functions below rely on this too.
    return OrderedJson{{"source", p.source},
                       {"confidence", name(names::CONFIDENCE, p.confidence)},
                       {"inferred", p.inferred}};
}

OrderedJson signature(const Signature& s) {
    return OrderedJson{
        {"text", s.text}, {"params", s.params}, {"provenance", provenance(s.provenance)}};
}

// A Signature has to pass through signature() first, so put(), which assigns the held value
// directly, does not serve here.
void put_signature(OrderedJson& j, const char* key, const std::optional<Signature>& s) {
    if (s) j[key] = signature(*s);
}

void put_doc(OrderedJson& j, const std::optional<DocRef>& d) {
    if (d) j["doc"] = OrderedJson{{"path", d->path}, {"provenance", provenance(d->provenance)}};
}

OrderedJson version(const VersionInfo& v) {
    // A single pair in double braces already makes an object, which the assignments below then
    // extend.
    OrderedJson j{{"kivVersion", v.kiv_version}};
    put(j, "semver", v.semver);
    put(j, "build", v.build);
    put(j, "clientKivVersion", v.client_kiv_version);
    // Written even when empty, as []. The reader takes a missing list as empty but refuses a null.
    j["compatibleEngines"] = v.compatible_engines;
    j["provenance"] = provenance(v.provenance);
    return j;
}

// The two signatures are independent: a trigger may carry either, both or neither.
OrderedJson trigger(const Trigger& t) {
    OrderedJson j{{"engineName", t.engine_name}};
    put(j, "cnName", t.cn_name);
    put(j, "category", t.category);
    j["origin"] = name(names::TRIGGER_ORIGIN, t.origin);
    j["role"] = name(names::TRIGGER_ROLE, t.role);
    j["interceptor"] = t.interceptor;
    put_signature(j, "dirSignature", t.dir_signature);
    put_signature(j, "registerSignature", t.register_signature);
    j["frequency"] = name(names::FREQUENCY, t.frequency);
    put(j, "frequencyGroup", t.frequency_group);
    put_doc(j, t.doc);
    put(j, "inOfficialDoc", t.in_official_doc);
    put(j, "triggerFile", t.trigger_file);
    put(j, "notes", t.notes);
    j["provenance"] = provenance(t.provenance);
    return j;
}

// Written under "templates" beside the trigger entries. Unlike a trigger it has no origin, role or
// directory signature, so a reader of the JSON cannot treat the two lists alike.
OrderedJson family(const TriggerTemplate& f) {
    OrderedJson j{{"pattern", f.pattern}, {"prefix", f.prefix}};
    put(j, "xMeaning", f.x_meaning);
    j["interceptor"] = f.interceptor;
    j["frequency"] = name(names::FREQUENCY, f.frequency);
    put(j, "frequencyGroup", f.frequency_group);
    put_signature(j, "registerSignature", f.register_signature);
    put_doc(j, f.doc);
    j["provenance"] = provenance(f.provenance);
    return j;
}

// Base, side, zone and protection go through the name tables, while the encoding is stored as it
// stands in the record. Only "dialect" and "present" may be missing from the result.
OrderedJson layout_dir(const LayoutDir& d) {
    OrderedJson j{{"id", d.id},
                  {"base", name(names::DIR_BASE, d.base)},
                  {"path", d.path},
                  {"side", name(names::SIDE, d.side)},
                  {"zone", name(names::ZONE_KIND, d.zone)},
                  {"protection", name(names::PROTECTION, d.protection)},
                  {"encoding", d.encoding}};
    put(j, "dialect", d.dialect);
    j["scanned"] = d.scanned;
    j["description"] = d.description;
    put(j, "present", d.present);
    j["provenance"] = provenance(d.provenance);
    return j;
}

OrderedJson api_entry(const ApiEntry& e) {
    OrderedJson j{{"name", e.name}};
    put(j, "owner", e.owner);
    j["style"] = name(names::CALL_STYLE, e.style);
    j["side"] = name(names::SIDE, e.side);
    // Set before the loop so that a function without parameters gets []. Left to push_back alone,
    // the key would be missing in that case.
    j["params"] = OrderedJson::array();
    for (const ApiParam& p : e.params) {
        OrderedJson pj{{"name", p.name}};
        put(pj, "type", p.type);
        put(pj, "description", p.description);
        j["params"].push_back(std::move(pj));
    }
    j["vararg"] = e.vararg;
    j["returns"] = OrderedJson::array();
    for (const ApiReturn& r : e.returns) {
        // Must start as an object. A default value is null, so a return with neither type nor
        // description would be written as null instead of {}, the form the reader tests accept.
        OrderedJson rj = OrderedJson::object();
        put(rj, "type", r.type);
        put(rj, "description", r.description);
        j["returns"].push_back(std::move(rj));
    }
    j["summary"] = e.summary;
    j["file"] = e.file;
    j["line"] = e.line;
    j["provenance"] = provenance(e.provenance);
    return j;
}

// Builds from the inside out: functions go into their module, modules into the list, and the list
// into the library.
OrderedJson library(const LibraryInfo& l) {
    OrderedJson modules = OrderedJson::array();
    for (const LibraryModule& m : l.modules) {
        OrderedJson mj{{"name", m.name}, {"file", m.file}};
        put(mj, "summary", m.summary);
        mj["functions"] = OrderedJson::array();
        for (const LibraryFn& f : m.functions) {
            mj["functions"].push_back(
                OrderedJson{{"name", f.name}, {"params", f.params}, {"line", f.line}});
        }
        // The module is moved, so anything to be added to it has to come before this line.
        modules.push_back(std::move(mj));
    }
    return OrderedJson{{"name", l.name},
                       {"side", name(names::SIDE, l.side)},
                       {"dir", l.dir},
                       {"modules", std::move(modules)},
                       {"provenance", provenance(l.provenance)}};
}

OrderedJson mechanism(const Mechanism& m) {
    OrderedJson detect = OrderedJson::array();
    for (const DetectRule& d : m.detect) {
        OrderedJson dj{{"kind", name(names::DETECT_KIND, d.kind)}, {"value", d.value}};
        put(dj, "note", d.note);
        detect.push_back(std::move(dj));
    }
    OrderedJson j{{"id", m.id},
                  {"name", m.name},
                  {"summary", m.summary},
                  {"identity", m.identity},
                  {"detect", detect}};
    // Enumerations need name() to become text, so this optional is handled by hand and not with
    // put().
    if (m.signature_flavor)
        j["signatureFlavor"] = name(names::SIGNATURE_FLAVOR, *m.signature_flavor);
    j["provenance"] = provenance(m.provenance);
    return j;
}

// Values and ranges are both written even when empty; only the note of a range is optional.
OrderedJson convention(const Convention& c) {
    OrderedJson ranges = OrderedJson::array();
    for (const NumRange& r : c.ranges) {
        OrderedJson rj{{"from", r.from}, {"to", r.to}};
        put(rj, "note", r.note);
        ranges.push_back(std::move(rj));
    }
    return OrderedJson{{"id", c.id},
                       {"title", c.title},
                       {"description", c.description},
                       {"values", c.values},
                       {"ranges", std::move(ranges)},
                       {"provenance", provenance(c.provenance)}};
}

OrderedJson rule(const RuleDecl& r) {
    // Starts as an object so that a rule without parameters gives {} and not null.
    OrderedJson params = OrderedJson::object();
    for (const auto& [k, v] : r.params)
        params[k] = v;
    return OrderedJson{{"id", r.id},
                       {"defaultLevel", name(names::RULE_LEVEL, r.default_level)},
                       {"title", r.title},
                       {"params", std::move(params)},
                       {"provenance", provenance(r.provenance)}};
}

// Keeps the order of the items. Starting from array() makes an empty vector come out as [] and not
// as null.
template <typename T, typename F> OrderedJson list(const std::vector<T>& items, F each) {
    OrderedJson out = OrderedJson::array();
    for (const T& item : items)
        out.push_back(each(item));
    return out;
}

} // namespace

// Each section is written even when nothing was found for it, so the text always has the same nine
// top-level keys in the same order.
std::string write_meta(const KivMeta& meta) {
    OrderedJson j;
    j["schemaVersion"] = meta.schema_version;
    j["generator"] = OrderedJson{{"name", meta.generator.name},
                                 {"version", meta.generator.version},
                                 {"mode", name(names::GENERATOR_MODE, meta.generator.mode)}};
    j["version"] = version(meta.version);
    j["triggers"] = OrderedJson{{"entries", list(meta.triggers.entries, trigger)},
                                {"templates", list(meta.triggers.templates, family)}};
    j["mechanisms"] = list(meta.mechanisms, mechanism);
    j["layout"] = OrderedJson{{"dirs", list(meta.layout.dirs, layout_dir)}};
    j["apis"] = OrderedJson{{"entries", list(meta.apis.entries, api_entry)},
                            {"libraries", list(meta.apis.libraries, library)}};
    j["conventions"] = list(meta.conventions, convention);
    j["rules"] = list(meta.rules, rule);
    // Indents by two spaces. dump() throws on a text that is not valid UTF-8, so the strings in
    // the metadata must have been decoded before they get here.
    return j.dump(2);
}

} // namespace ide_kiv_meta::types
