#include "ide-kiv-model/types.hpp"

#include "ide-core/names.hpp"
#include <algorithm>

namespace ide_kiv_model {

namespace {

using ide_core::names::Name;

constexpr Name<KeyTag> KEY_LABELS[] = {
    {KeyTag::Trigger, "触发"},      {KeyTag::Form, "表单"},       {KeyTag::FormFn, "表单函数"},
    {KeyTag::Npc, "NPC"},           {KeyTag::UiPackage, "UI 包"}, {KeyTag::UiNode, "UI 节点"},
    {KeyTag::Config, "配置表"},     {KeyTag::SyncKey, "同步键"},  {KeyTag::Mode, "业务模块"},
    {KeyTag::ModePath, "模块成员"}, {KeyTag::LibFn, "公共库"},    {KeyTag::GlobalFn, "全局函数"},
};

constexpr Name<KeyTag> KEY_SERIALISED[] = {
    {KeyTag::Trigger, "trigger"},     {KeyTag::Form, "form"},
    {KeyTag::FormFn, "formFn"},       {KeyTag::Npc, "npc"},
    {KeyTag::UiPackage, "uiPackage"}, {KeyTag::UiNode, "uiNode"},
    {KeyTag::Config, "config"},       {KeyTag::SyncKey, "syncKey"},
    {KeyTag::Mode, "mode"},           {KeyTag::ModePath, "modePath"},
    {KeyTag::LibFn, "libFn"},         {KeyTag::GlobalFn, "globalFn"},
};

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string_view key_label(KeyTag tag) {
    return ide_core::names::name(KEY_LABELS, tag);
}

std::string_view key_serialised(KeyTag tag) {
    return ide_core::names::name(KEY_SERIALISED, tag);
}

std::optional<KeyTag> key_tag_from_serialised(std::string_view name) {
    return ide_core::names::from_name(KEY_SERIALISED, name);
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') starts_.push_back(static_cast<std::uint32_t>(i + 1));
    }
}

Position LineIndex::position(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    auto line = static_cast<std::uint32_t>((it - starts_.begin()) - 1);
    std::size_t start = starts_[line];
    if (offset < text_.size() && is_continuation(static_cast<unsigned char>(text_[offset]))) {
        return {line, 0};
    }
    std::uint32_t units = 0;
    for (std::size_t i = start; i < offset; ++i) {
        auto c = static_cast<unsigned char>(text_[i]);
        if (is_continuation(c)) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return {line, units};
}

std::size_t LineIndex::longest_line() const {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
        longest = std::max<std::size_t>(longest, end - starts_[i]);
    }
    return longest;
}

bool FileKind::server_side() const {
    auto t = static_cast<unsigned>(tag);
    return t <= 8 || tag == FileKindTag::ServerConfig;
}

bool FileModel::same_as(const FileModel& other) const {
    return (path && other.path ? *path == *other.path : path == other.path) && kind == other.kind &&
           facts == other.facts && own_facts == other.own_facts && size == other.size &&
           extra == other.extra;
}

} // namespace ide_kiv_model
