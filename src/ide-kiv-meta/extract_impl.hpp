#pragma once
// What the extractors share: their regular expressions, each compiled once per process
// on first use.

#include <string_view>
#include <vector>

#include "ide-core/regex.hpp"

namespace ide_kiv_meta::extract::impl {

const ide_core::regex::Regex& re_version();
const ide_core::regex::Regex& re_semver();
const ide_core::regex::Regex& re_tguide();
const ide_core::regex::Regex& re_trigger_assign();
const ide_core::regex::Regex& re_main();
const ide_core::regex::Regex& re_func();
const ide_core::regex::Regex& re_param();
const ide_core::regex::Regex& re_return();
const ide_core::regex::Regex& re_lib_assign();
const ide_core::regex::Regex& re_lib_fn();

} // namespace ide_kiv_meta::extract::impl
