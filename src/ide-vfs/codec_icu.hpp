#pragma once
// The one owner of ICU converter handles inside the codec.

#include <memory>

#include <unicode/ucnv.h>

namespace ide_vfs::encoding::detail {

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// Opens the converter of that ICU name; null when ICU does not know it.
inline Converter open_converter(const char* icu_name) {
    UErrorCode err = U_ZERO_ERROR;
    Converter c(ucnv_open(icu_name, &err));
    if (U_FAILURE(err)) c.reset();
    return c;
}

} // namespace ide_vfs::encoding::detail
