#pragma once
// The model's own cross-file findings: `Diag`, built through `diagnose::diag`, the message
// templates whose names the quick fixes read back (`MessagePattern`), and the pairing rule
// of listen registrations and cancels. `KivModel::diagnose` runs the steps.

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "ide-kiv-model/types.hpp"

namespace ide_kiv_model {

struct Diag {
    std::string file;
    Range range;
    std::string_view code; // one of the rule ids, a constant
    std::string message;
    std::string hint;
    bool operator==(const Diag&) const = default;
};

namespace diagnose {

// Every code the model's diagnostics carry, each the id of a rule: the check keeps a code's
// diagnostics only through that rule's `Model` row in the registry (whose test asks for a row
// of each code here).
inline constexpr std::string_view CODES[] = {
    "form.post-missing-form",  "form.post-missing-fn", "form.post-not-allowed",
    "ui.open-missing",         "mode.ref-missing",     "trigger.notice-no-subscriber",
    "callback.unresolved",     "var.reserved-key",     "var.type-mismatch",
    "timer.id-conflict",       "item.script-orphan",   "monster.script-orphan",
    "skill.script-orphan",     "script.hook-unknown",  "biz.load-time-mode",
    "attr.no-recalc",          "attr.group-overwrite", "trigger.hook-name-clash",
    "listen.tag-conflict",     "listen.reserved-tag",  "listen.cancel-no-prefix",
    "listen.cancel-unmatched", "listen.sl-name",       "listen.unbound",
    "red.condition",           "ref.missing",
};

// One of `CODES`: a code missing there does not compile.
class Code {
public:
    consteval Code(const char* code) : Code(std::string_view(code)) {}
    consteval Code(std::string_view code) : code_(code) {
        if (std::find(std::begin(CODES), std::end(CODES), code) == std::end(CODES))
            throw "a diagnostic code missing from diagnose::CODES";
    }
    constexpr std::string_view view() const { return code_; }

private:
    std::string_view code_;
};

Diag diag(std::string_view file, Range range, Code code, std::string message,
          std::string_view hint);

// A finding whose names the quick fixes read back from its message: the rule id, the
// message template its finding fills and the pattern whose groups give the names back.
// The two texts are one contract, so each pair lives here and nowhere else.
struct MessagePattern {
    std::string_view rule;
    std::string_view message;
    std::string_view pattern;
};

// Filled with the call, 物品|怪物|技能|BUFF, the name, the table and the parameter.
inline constexpr MessagePattern REF_MISSING{"ref.missing",
                                            "{}(…)：{} `{}` 不在客户端的 {} 里（参数 {}）",
                                            "(物品|怪物|技能|BUFF) `([^`]+)`"};
inline constexpr MessagePattern UI_OPEN_MISSING{
    "ui.open-missing", "打开界面包 `{}`，但客户端 ui/ 和 GUIExport 里都没有这个包",
    "打开界面包 `([^`]+)`"};
inline constexpr MessagePattern MODE_REF_MISSING{
    "mode.ref-missing", "mode[\"{}\"]：业务/ 下没有这个模块（文件名或 as= 别名）",
    R"re(mode\["([^"]+)"\])re"};
// Filled with the form, then the function.
inline constexpr MessagePattern FORM_POST_MISSING_FN{
    "form.post-missing-fn", "表单 `{}` 里没有函数 `{}`", "表单 `([^`]+)` 里没有函数 `([^`]+)`"};
inline constexpr MessagePattern FORM_POST_MISSING_FORM{
    "form.post-missing-form", "提交到表单 `{}`，但 表单/ 目录里没有这个文件",
    "提交到表单 `([^`]+)`"};
// Filled with the form, then the function.
inline constexpr MessagePattern FORM_POST_NOT_ALLOWED{
    "form.post-not-allowed",
    "表单 `{}` 的 setclientallowfun 白名单里没有 `{}`，客户端调用会被服务端拒绝",
    "表单 `([^`]+)` 的 setclientallowfun 白名单里没有 `([^`]+)`"};

// Whether cancel `c` undoes registration `r`.
bool listen_matches(const ListenSite& r, const ListenSite& c);

} // namespace diagnose

} // namespace ide_kiv_model
