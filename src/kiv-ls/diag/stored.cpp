#include "kiv-ls/diag/stored.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "ide-kiv-rules/registry.hpp"

namespace kiv_ls::diag {

namespace {

using ide_kiv_rules::Finding;
using ide_kiv_rules::QuickFix;

constexpr std::optional<std::uint32_t> Finding::*POSITIONS[] = {
    &Finding::line, &Finding::col, &Finding::end_line, &Finding::end_col};

// The registry's row of each rule id, built on first use; the ids have static storage.
const std::unordered_map<std::string_view, std::uint16_t>& registry_rows() {
    static const auto rows = [] {
        std::unordered_map<std::string_view, std::uint16_t> m;
        const auto table = ide_kiv_rules::registry::rules();
        for (std::size_t i = 0; i < table.size(); ++i)
            m.try_emplace(table[i].id, static_cast<std::uint16_t>(i));
        return m;
    }();
    return rows;
}

// Fixes are few and kept long: no room to grow anywhere in them.
void shrink(std::vector<QuickFix>& fixes) {
    for (QuickFix& fix : fixes) {
        fix.title.shrink_to_fit();
        for (auto& edit : fix.edits)
            if (auto* r = std::get_if<ide_kiv_rules::Replace>(&edit)) r->text.shrink_to_fit();
        fix.edits.shrink_to_fit();
    }
    fixes.shrink_to_fit();
}

} // namespace

StoredFinding StoredFinding::store(Finding&& finding) {
    StoredFinding s;
    const auto& rows = registry_rows();
    if (auto it = rows.find(finding.rule); it != rows.end()) s.row_ = it->second;
    const std::string_view rule = s.row_ == OWNED ? std::string_view(finding.rule) : "";
    // Sized at once, so the buffer is exactly as long as its text.
    s.text_ = std::string(rule.size() + finding.message.size() + finding.hint.size(), '\0');
    auto out = s.text_.begin();
    for (std::string_view part :
         {rule, std::string_view(finding.message), std::string_view(finding.hint)})
        out = std::ranges::copy(part, out).out;
    s.message_at_ = static_cast<std::uint32_t>(rule.size());
    s.hint_at_ = static_cast<std::uint32_t>(rule.size() + finding.message.size());
    if (!finding.fixes.empty()) {
        shrink(finding.fixes);
        s.fixes_ = std::make_unique<std::vector<QuickFix>>(std::move(finding.fixes));
    }
    for (std::size_t i = 0; i < s.at_.size(); ++i) {
        if (const auto& v = finding.*POSITIONS[i]) {
            s.at_[i] = *v;
            s.present_ |= static_cast<std::uint8_t>(1u << i);
        }
    }
    s.level_ = finding.level;
    return s;
}

Finding StoredFinding::restore(const std::string& rel) const {
    const std::string_view text = text_;
    Finding f;
    f.file = rel;
    f.rule = row_ == OWNED ? std::string(text.substr(0, message_at_))
                           : std::string(ide_kiv_rules::registry::rules()[row_].id);
    f.message = std::string(text.substr(message_at_, hint_at_ - message_at_));
    f.hint = std::string(text.substr(hint_at_));
    if (fixes_) f.fixes = *fixes_;
    for (std::size_t i = 0; i < at_.size(); ++i)
        if (present_ & (1u << i)) f.*POSITIONS[i] = at_[i];
    f.level = level_;
    return f;
}

std::vector<StoredFinding> store_file(std::vector<Finding>&& found) {
    std::vector<StoredFinding> kept;
    kept.reserve(found.size());
    for (Finding& f : found)
        kept.push_back(StoredFinding::store(std::move(f)));
    return kept;
}

std::vector<Finding> restore_file(const std::vector<StoredFinding>& kept, const std::string& rel) {
    std::vector<Finding> found;
    found.reserve(kept.size());
    for (const StoredFinding& s : kept)
        found.push_back(s.restore(rel));
    return found;
}

} // namespace kiv_ls::diag
