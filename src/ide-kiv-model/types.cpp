#include "ide-kiv-model/types.hpp"

#include <algorithm>
#include <array>

namespace ide_kiv_model {

namespace {

struct KeyNames {
    std::string_view label;
    std::string_view serialised;
};

constexpr std::array<KeyNames, KEY_TAG_COUNT> KEY_NAMES{{
    {"触发", "trigger"},
    {"表单", "form"},
    {"表单函数", "formFn"},
    {"NPC", "npc"},
    {"UI 包", "uiPackage"},
    {"UI 节点", "uiNode"},
    {"配置表", "config"},
    {"同步键", "syncKey"},
    {"业务模块", "mode"},
    {"模块成员", "modePath"},
    {"公共库", "libFn"},
    {"全局函数", "globalFn"},
}};

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string_view key_label(KeyTag tag) {
    return KEY_NAMES[static_cast<std::size_t>(tag)].label;
}

std::string_view key_serialised(KeyTag tag) {
    return KEY_NAMES[static_cast<std::size_t>(tag)].serialised;
}

std::optional<KeyTag> key_tag_from_serialised(std::string_view name) {
    for (std::size_t i = 0; i < KEY_NAMES.size(); ++i) {
        if (KEY_NAMES[i].serialised == name) return static_cast<KeyTag>(i);
    }
    return std::nullopt;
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
