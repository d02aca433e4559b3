#pragma once
// Text encodings of the WHATWG Encoding Standard: descriptors and labels,
// decoding and encoding with the standard's error handling, and `decode`,
// which reads a project file's bytes as text (BOM, binary test, UTF-16
// heuristics, UTF-8 check, detection).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ide_vfs::encoding {

// One immutable descriptor per encoding; two encodings are the same when the
// references are equal. `name` is the standard's name ("UTF-8", "GBK", "gb18030").
struct Encoding {
    std::string_view name;
    int id;  // private to the codec
};

const Encoding& UTF_8();
const Encoding& UTF_16LE();
const Encoding& UTF_16BE();
const Encoding& GBK();
const Encoding& GB18030();
const Encoding& WINDOWS_1252();

// Every encoding of the standard but "replacement", in the standard's order.
std::span<const Encoding> all_encodings();

// The standard's "get an encoding": ASCII white space trimmed, ASCII case ignored,
// every label of the standard; nullptr for unknown labels and for the labels of
// "replacement", which would turn a whole file into one U+FFFD.
const Encoding* for_label(std::string_view label);

// The standard's name in ASCII lower case: "utf-8", "gbk", "shift_jis", ...
std::string encoding_label(const Encoding& enc);

// Decodes without any byte-order-mark handling; malformed sequences become U+FFFD
// exactly as the standard's decoder in replacement mode does.
std::string decode_without_bom(std::string_view bytes, const Encoding& enc);
// The same, telling whether any malformed sequence had to be replaced (a U+FFFD that the
// bytes spell out properly does not count).
std::string decode_without_bom(std::string_view bytes, const Encoding& enc, bool& replaced);

// Encodes UTF-8 text (invalid UTF-8 in `text` is treated as U+FFFD). Returns nullopt when
// a character cannot be represented; `bad` then receives its byte offset in `text`.
// UTF-16 encodings write no byte-order mark.
std::optional<std::string> encode(std::string_view text, const Encoding& enc,
                                  std::size_t* bad = nullptr);

// The guess `decode` makes for input that is not valid UTF-8 (UTF-8 for valid
// input): UTF-8 when only a few sequences are damaged; uchardet's answer where
// it is reliable (Big5, Shift_JIS, EUC-JP, EUC-KR that read cleanly); GBK when
// the bytes read cleanly or nearly so as GBK (gb18030 when they hold four-byte
// sequences); else uchardet's answer, then windows-1252. Never UTF-16.
const Encoding& detect(std::string_view bytes);

struct Decoded {
    std::string text;               // BOM removed; empty when binary
    const Encoding* encoding;       // UTF-8 for a binary file
    bool bom = false;
    bool binary = false;
};

// Never fails.
Decoded decode(std::string_view bytes);

// `decode` of a file whose legacy encoding is known beforehand: where detection could only
// answer an encoding other than UTF-8, the bytes are decoded with `legacy` instead and the
// detector does not run; elsewhere the same as `decode`.
Decoded decode(std::string_view bytes, const Encoding& legacy);

}  // namespace ide_vfs::encoding
