#pragma once
// One framework version's metadata document, `KivMeta`, with every record it holds:
// version and generator, layout directories, triggers and numbered trigger families,
// API stubs and helper libraries, registration mechanisms, conventions and rule
// declarations. The file `meta/kiv-meta.json` is read by `read_meta`; the export from
// framework sources builds the same records.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/error.hpp"

namespace ide_kiv_meta::types {

enum class GeneratorMode : std::uint8_t { Extracted, Declared };
enum class Confidence : std::uint8_t { High, Medium, Low };
// The metadata's own two sides; not the API database's three-valued side.
enum class Side : std::uint8_t { Server, Client };

struct Provenance {
    std::string source;
    Confidence confidence = Confidence::Medium;
    bool inferred = true;
    bool operator==(const Provenance&) const = default;
};

struct Generator {
    std::string name;
    std::string version;
    GeneratorMode mode = GeneratorMode::Extracted;
    bool operator==(const Generator&) const = default;
};

struct VersionInfo {
    std::string kiv_version;
    std::optional<std::string> semver;
    std::optional<std::string> build;
    std::optional<std::string> client_kiv_version;
    std::vector<std::string> compatible_engines;
    Provenance provenance;
    bool operator==(const VersionInfo&) const = default;
};

// Layout

enum class DirBase : std::uint8_t { ServerKiv, ClientKiv, ClientDev };
enum class ZoneKind : std::uint8_t { Business, Framework, Output, Log };
enum class Protection : std::uint8_t { None, NoRenameDelete, FrameworkOnly };

struct LayoutDir {
    std::string id;
    DirBase base = DirBase::ServerKiv;
    std::string path;
    Side side = Side::Server;
    ZoneKind zone = ZoneKind::Business;
    Protection protection = Protection::None;
    std::string encoding;
    std::optional<std::string> dialect;
    bool scanned = false;
    std::string description;
    std::optional<bool> present; // none: the base is not available
    Provenance provenance;
    bool operator==(const LayoutDir&) const = default;
};

struct Layout {
    std::vector<LayoutDir> dirs;
    bool operator==(const Layout&) const = default;
};

enum class DetectKind : std::uint8_t { PathGlob, TopLevelTable, TopLevelAssign, CallPattern };

struct DetectRule {
    DetectKind kind = DetectKind::PathGlob;
    std::string value; // a callPattern stays text: it is data, never compiled
    std::optional<std::string> note;
    bool operator==(const DetectRule&) const = default;
};

// Triggers

enum class TriggerOrigin : std::uint8_t { Engine, Framework };
enum class TriggerRole : std::uint8_t { Event, Lifecycle, Aop };
enum class Frequency : std::uint8_t { High, Low, Unknown };
enum class SignatureFlavor : std::uint8_t { Dir, Register };

struct Signature {
    std::string text;
    std::vector<std::string> params;
    Provenance provenance;
    bool operator==(const Signature&) const = default;
};

// A documentation reference: (path, provenance).
struct DocRef {
    std::string path;
    Provenance provenance;
    bool operator==(const DocRef&) const = default;
};

struct Trigger {
    std::string engine_name;
    std::optional<std::string> cn_name;
    std::optional<std::string> category;
    TriggerOrigin origin = TriggerOrigin::Engine;
    TriggerRole role = TriggerRole::Event;
    bool interceptor = false;
    std::optional<Signature> dir_signature;
    std::optional<Signature> register_signature;
    Frequency frequency = Frequency::Unknown;
    std::optional<std::string> frequency_group;
    std::optional<DocRef> doc;
    std::optional<bool> in_official_doc; // none: not known
    std::optional<std::string> trigger_file;
    std::optional<std::string> notes;
    Provenance provenance;
    bool operator==(const Trigger&) const = default;
};

// A numbered family: `prefix` followed by decimal digits names one member.
struct TriggerTemplate {
    std::string pattern;
    std::string prefix;
    std::optional<std::string> x_meaning;
    bool interceptor = false;
    Frequency frequency = Frequency::Unknown;
    std::optional<std::string> frequency_group;
    std::optional<Signature> register_signature;
    std::optional<DocRef> doc;
    Provenance provenance;
    bool operator==(const TriggerTemplate&) const = default;
};

struct TriggerSection {
    std::vector<Trigger> entries;
    std::vector<TriggerTemplate> templates;
    bool operator==(const TriggerSection&) const = default;
};

struct NumRange {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::optional<std::string> note;
    bool operator==(const NumRange&) const = default;
};

// API stubs and helper libraries

enum class CallStyle : std::uint8_t { Function, Method, Dot };

struct ApiParam {
    std::string name;
    std::optional<std::string> type;
    std::optional<std::string> description;
    bool operator==(const ApiParam&) const = default;
};

struct ApiReturn {
    std::optional<std::string> type;
    std::optional<std::string> description;
    bool operator==(const ApiReturn&) const = default;
};

// One documented function of a stub file; not the API database's entry.
struct ApiEntry {
    std::string name;
    std::optional<std::string> owner;
    CallStyle style = CallStyle::Function;
    Side side = Side::Server;
    std::vector<ApiParam> params;
    bool vararg = false;
    std::vector<ApiReturn> returns;
    std::string summary;
    std::string file;
    std::uint32_t line = 0;
    Provenance provenance;
    bool operator==(const ApiEntry&) const = default;
};

struct LibraryFn {
    std::string name;
    std::vector<std::string> params;
    std::uint32_t line = 0;
    bool operator==(const LibraryFn&) const = default;
};

struct LibraryModule {
    std::string name;
    std::string file;
    std::optional<std::string> summary;
    std::vector<LibraryFn> functions;
    bool operator==(const LibraryModule&) const = default;
};

struct LibraryInfo {
    std::string name;
    Side side = Side::Server;
    std::string dir;
    std::vector<LibraryModule> modules;
    Provenance provenance;
    bool operator==(const LibraryInfo&) const = default;
};

struct ApiSection {
    std::vector<ApiEntry> entries;
    std::vector<LibraryInfo> libraries;
    bool operator==(const ApiSection&) const = default;
};

// Mechanisms, conventions, rule declarations

struct Mechanism {
    std::string id;
    std::string name;
    std::string summary;
    std::string identity;
    std::vector<DetectRule> detect;
    std::optional<SignatureFlavor> signature_flavor;
    Provenance provenance;
    bool operator==(const Mechanism&) const = default;
};

struct Convention {
    std::string id;
    std::string title;
    std::string description;
    std::vector<std::string> values;
    std::vector<NumRange> ranges;
    Provenance provenance;
    bool operator==(const Convention&) const = default;
};

// The framework's own level words; not the rule engine's levels.
enum class RuleLevel : std::uint8_t { Error, Warn, Info, Hint, Off };

struct RuleDecl {
    std::string id;
    RuleLevel default_level = RuleLevel::Warn;
    std::string title;
    std::map<std::string, std::string> params; // sorted by key
    Provenance provenance;
    bool operator==(const RuleDecl&) const = default;
};

// The whole document.
struct KivMeta {
    std::uint32_t schema_version = 0;
    Generator generator;
    VersionInfo version;
    TriggerSection triggers;
    std::vector<Mechanism> mechanisms;
    Layout layout;
    ApiSection apis;
    std::vector<Convention> conventions;
    std::vector<RuleDecl> rules;
    bool operator==(const KivMeta&) const = default;
};

// The document of a metadata file's bytes (a byte-order mark already dropped): one JSON
// object, nothing after it but white space. Unknown keys are skipped; a repeated key, a
// missing required key, a wrong type, a number out of range or an unknown spelling makes
// it InvalidInput, the message naming the record and key.
ide_core::Result<KivMeta> read_meta(std::string_view bytes);

// The document as a metadata file would hold it, keys in declared order and absent values
// left out. The system never writes the file; tools and tests make one with this.
std::string write_meta(const KivMeta& meta);

} // namespace ide_kiv_meta::types
