#pragma once
// The metadata of a framework built from its own sources when no usable metadata file
// exists: the version files, the trigger guide, the directory trigger files, the API
// stubs and the helper libraries, together with the seed tables. Nothing here fails on
// a missing or unreadable source; it yields less. Only a missing version file or trigger
// guide ends an export.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-core/error.hpp"
#include "ide-kiv-meta/types.hpp"

namespace ide_kiv_meta::extract {

// What the export writes as the generator's version: this release.
inline constexpr std::string_view GENERATOR_VERSION = "0.1.39";

// The quoted text assigned to `version` on the first such line of a version file.
std::optional<std::string> read_version(const std::filesystem::path& file);

// One line of the trigger guide: its bracketed key, the first two quoted texts and
// whether the third is exactly "true".
struct GuideEntry {
    std::string key;
    std::string first;
    std::string second;
    bool flag = false;
    bool operator==(const GuideEntry&) const = default;
};

// The guide's entries in line order; comment lines and lines without an entry give none.
std::vector<GuideEntry> parse_tguide(std::string_view text);

// NotFound "not an kiv root (no main/version.lua): {}" with the root as shown: a framework
// root whose version file gives no version.
ide_core::IdeError not_a_root_error(const std::filesystem::path& server_root);

// The whole document of a server framework root and an optional client framework root.
// NotFound "not an kiv root (no main/version.lua): {}" or "kiv/main/tguide.lua is missing".
ide_core::Result<types::KivMeta>
export_with(const std::filesystem::path& server_root,
            const std::optional<std::filesystem::path>& client_root);

// Triggers

// The trigger section of a server root, from the guide text and the directory trigger files.
types::TriggerSection extract_triggers(const std::filesystem::path& root, std::string_view guide);

// The frequency class of an engine name or family prefix, with its group text.
std::pair<types::Frequency, std::optional<std::string>> frequency_of(std::string_view name);

// The signature of a directory trigger file's `main`, labelled with the file.
std::optional<types::Signature> dir_signature(std::string_view text, std::string_view label);

// The `RegisterTrigger` callback signature of an engine name or family prefix.
std::optional<types::Signature> register_signature(std::string_view name);

// A signature from its text: the parameters are what stands after the first "(",
// without trailing white space and closing parentheses.
types::Signature signature_from_text(std::string_view text, std::string source,
                                     types::Confidence confidence);

// API stubs and helper libraries

// Every top-level function line of the root's `doc/*.lua` with its annotations above it.
std::vector<types::ApiEntry> extract_api_stubs(const std::filesystem::path& root, types::Side side);

// One helper library: a module per `<dir>/<prefix>*.lua` file; none when no module was read.
std::optional<types::LibraryInfo> extract_library(const std::filesystem::path& root,
                                                  types::Side side, std::string_view name,
                                                  std::string_view dir, std::string_view prefix);

} // namespace ide_kiv_meta::extract
