#pragma once
// The compound file container of xls workbooks: header, FAT through the DIFAT, the directory,
// the mini stream. Every sector number is range-checked and every chain is bounded by the
// number of sectors, so cyclic chains end in an error.

#include <initializer_list>
#include <string>
#include <string_view>

#include "ide-core/error.hpp"

namespace ide_workbook::detail {

// The contents of the first stream whose name (ASCII case ignored) is one of `names`, tried
// in that order; `format` prefixes the error texts.
ide_core::Result<std::string> cfb_stream(std::string_view file,
                                         std::initializer_list<std::string_view> names,
                                         std::string_view format);

} // namespace ide_workbook::detail
