/*
 * Pairs metadata enumerators with the fixed words that stand for them in JSON, one constexpr table
 * per enumeration. The writer hands a table and a value to name() and stores the word it gets
 * back. The words belong to the document format: changing one changes what gets written, and
 * documents holding the former word no longer match. An enumerator added elsewhere needs a row
 * here before it has a spelling.
 */
#pragma once
// The JSON spellings of the metadata enumerations, shared by the reader and the writer.

#include "ide-core/names.hpp"
#include "ide-kiv-meta/types.hpp"

namespace ide_kiv_meta::types::names {

using ide_core::names::Name;

// Case counts: the reader tests refuse "Declared" as a mode.
inline constexpr Name<GeneratorMode> GENERATOR_MODE[] = {{GeneratorMode::Extracted, "extracted"},
                                                         {GeneratorMode::Declared, "declared"}};
inline constexpr Name<Confidence> CONFIDENCE[] = {
    {Confidence::High, "high"}, {Confidence::Medium, "medium"}, {Confidence::Low, "low"}};
// One table serves layout directories, API entries and libraries, so a word added here becomes
// possible in all three.
inline constexpr Name<Side> SIDE[] = {{Side::Server, "server"}, {Side::Client, "client"}};
inline constexpr Name<DirBase> DIR_BASE[] = {{DirBase::ServerKiv, "serverKiv"},
                                             {DirBase::ClientKiv, "clientKiv"},
                                             {DirBase::ClientDev, "clientDev"}};
inline constexpr Name<ZoneKind> ZONE_KIND[] = {{ZoneKind::Business, "business"},
                                               {ZoneKind::Framework, "framework"},
                                               {ZoneKind::Output, "output"},
                                               {ZoneKind::Log, "log"}};
inline constexpr Name<Protection> PROTECTION[] = {{Protection::None, "none"},
                                                  {Protection::NoRenameDelete, "noRenameDelete"},
                                                  {Protection::FrameworkOnly, "frameworkOnly"}};
inline constexpr Name<DetectKind> DETECT_KIND[] = {{DetectKind::PathGlob, "pathGlob"},
                                                   {DetectKind::TopLevelTable, "topLevelTable"},
                                                   {DetectKind::TopLevelAssign, "topLevelAssign"},
                                                   {DetectKind::CallPattern, "callPattern"}};
inline constexpr Name<TriggerOrigin> TRIGGER_ORIGIN[] = {{TriggerOrigin::Engine, "engine"},
                                                         {TriggerOrigin::Framework, "framework"}};
inline constexpr Name<TriggerRole> TRIGGER_ROLE[] = {{TriggerRole::Event, "event"},
                                                     {TriggerRole::Lifecycle, "lifecycle"},
                                                     {TriggerRole::Aop, "aop"}};
// Not interchangeable with CONFIDENCE: there is no "medium" here, and the reader tests refuse it
// as a frequency, while "unknown" exists only in this table.
inline constexpr Name<Frequency> FREQUENCY[] = {
    {Frequency::High, "high"}, {Frequency::Low, "low"}, {Frequency::Unknown, "unknown"}};
inline constexpr Name<SignatureFlavor> SIGNATURE_FLAVOR[] = {
    {SignatureFlavor::Dir, "dir"}, {SignatureFlavor::Register, "register"}};
inline constexpr Name<CallStyle> CALL_STYLE[] = {
    {CallStyle::Function, "function"}, {CallStyle::Method, "method"}, {CallStyle::Dot, "dot"}};
// The short form "warn" is the accepted one. The reader tests refuse "warning" and expect the
// error text to list all five of these words.
inline constexpr Name<RuleLevel> RULE_LEVEL[] = {{RuleLevel::Error, "error"},
                                                 {RuleLevel::Warn, "warn"},
                                                 {RuleLevel::Info, "info"},
                                                 {RuleLevel::Hint, "hint"},
                                                 {RuleLevel::Off, "off"}};

} // namespace ide_kiv_meta::types::names
