#pragma once
// Small pieces the rule families share: hits over a byte range of a file, and pattern walks
// that tell a file the regular-expression engine gave up on from a clean one.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/regex.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules {

// The last "/"-separated component of a path (the whole path without "/").
std::string file_name(std::string_view path);
// `rel` starts with the directory prefix `dir`; an empty prefix matches nothing.
inline bool in_dir(std::string_view dir, std::string_view rel) {
    return !dir.empty() && rel.starts_with(dir);
}
// A name before its last "." (the whole name without one).
std::string stem(std::string_view name);

// A source file's text, a masked copy of it, or a part of either cut between characters, for
// the engine: decoded text is valid UTF-8 by construction and masking blanks whole characters,
// so a walk over it is not checked again for every rule and match. Never for bytes read
// otherwise.
inline ide_core::regex::ValidUtf8 decoded(std::string_view text) {
    return ide_core::regex::ValidUtf8::trusted(text);
}

// A hit spanning the bytes [start, end) of the file's text.
Hit span_hit(const corpus::SourceFile& f, std::string message, std::string hint, std::size_t start,
             std::size_t end);

// Every match of `re` in `subject`, leftmost first, non-overlapping. When the engine gives
// up, appends the skip note naming `rule` and the file and returns false: a file that was
// never checked must not pass for a clean one.
bool each_match(const ide_core::regex::Regex& re, ide_core::regex::ValidUtf8 subject,
                std::string_view rule, const corpus::SourceFile& f, std::vector<Hit>& out,
                const std::function<void(const ide_core::regex::Match&)>& on_match);
// The same over a subject checked first, once: one that is not valid UTF-8 has no match.
bool each_match(const ide_core::regex::Regex& re, std::string_view subject, std::string_view rule,
                const corpus::SourceFile& f, std::vector<Hit>& out,
                const std::function<void(const ide_core::regex::Match&)>& on_match);

// Whether one of `literals` occurs in `text`, ASCII letters without case when `ignore_case`:
// the cheap test before a pattern walk whose every match holds one of them. Only for
// patterns whose work per start position is bounded, which the engine never gives up on
// over a text without the literal, so that skipping the walk changes nothing.
bool has_any(std::string_view text, std::initializer_list<std::string_view> literals,
             bool ignore_case = false);

// Every match, or nothing when the engine gave up somewhere; none in a subject that is not
// valid UTF-8.
std::optional<std::vector<ide_core::regex::Match>> all_matches(const ide_core::regex::Regex& re,
                                                               std::string_view subject);
std::optional<std::vector<ide_core::regex::Match>> all_matches(const ide_core::regex::Regex& re,
                                                               ide_core::regex::ValidUtf8 subject);
// The skip note for a file whose pattern search the engine gave up on.
Hit gave_up_note(std::string_view rule, const corpus::SourceFile& f);

// fn(0) .. fn(n - 1) on oneTBB's pool, isolated: the lazy indexes build this way inside a
// once-cell, and a thread waiting here must not pick up another rule's task that waits for
// the same cell.
void parallel_each(std::size_t n, const std::function<void(std::size_t)>& fn);

// Whether `re` matches anywhere in `subject`; none when the engine gave up.
std::optional<bool> matches(const ide_core::regex::Regex& re, ide_core::regex::ValidUtf8 subject);

// The text with every white-space character removed, as matched calls are shown.
std::string without_white_space(std::string_view text);

} // namespace ide_kiv_rules::rules
