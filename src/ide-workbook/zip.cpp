/*
 * Reads a zip archive held in memory. Zip::open finds the end record, walks the central directory
 * into entries and builds an exact and a case-folded index over their names. Lookups go through
 * entry(), and read_pieces checks an entry's limits and local header before it hands out stored
 * bytes or runs them through an Inflater; read collects those pieces into one string. The
 * archive's bytes are viewed, not copied, so they have to stay in place while the Zip is used.
 * resolve_part works apart from this, turning a part's target into a name to look up.
 */
#include "ide-workbook/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ide-core/unicode.hpp"
#include "ide-workbook/reader.hpp"

namespace ide_workbook::detail {

namespace {

// One raw-deflate stream, ended on every path.
class Inflater {
public:
    // Negative window bits select raw deflate, since zip entries carry no zlib header or trailer.
    Inflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        // Only a stream that was set up may be ended.
        if (ok_) inflateEnd(&z_);
    }
    // A copy would share zlib's internal state and end it twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates `in` piece by piece into `sink`; false when the stream is damaged or does
    // not inflate to exactly `want` bytes.
    template <typename Sink>
    bool inflate_exact(std::string_view in, std::uint64_t want, Sink&& sink) {
        if (!ok_) return false;
        // No larger than the entry (one byte over, to see a stream that runs past it): small
        // parts are read by the thousand.
        const auto piece_size =
            static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{1} << 18, want + 1));
        // For 100 wanted bytes the buffer is 101, so a longer stream shows up as produced 101.
        // Even an empty entry gets one byte, since inflate needs room to work.
        std::string buf(piece_size, '\0');
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        std::size_t in_left = in.size();
        std::uint64_t produced = 0;
        for (;;) {
            // avail_in is a 32-bit count, so longer input is offered in steps of at most 1 GiB.
            // next_in is set once, as inflate moves it forward itself.
            const auto in_chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
            z_.avail_in = in_chunk;
            z_.next_out = reinterpret_cast<Bytef*>(buf.data());
            z_.avail_out = static_cast<uInt>(piece_size);
            const int rc = ::inflate(&z_, Z_NO_FLUSH);
            in_left -= in_chunk - z_.avail_in;
            const std::size_t got = piece_size - z_.avail_out;
            produced += got;
            if (rc != Z_OK && rc != Z_STREAM_END) return false;
            // Checked before the sink is called, so the sink never gets more than `want` bytes.
            if (produced > want) return false;
            if (got > 0 && !sink(std::string_view(buf.data(), got))) return false;
            if (rc == Z_STREAM_END) break;
            if (got == 0 && in_left == 0) return false; // truncated
        }
        // A stream that ends early is noticed only here, after the sink has had its bytes, so a
        // caller must drop what it collected when this is false.
        return produced == want;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

} // namespace

ide_core::Result<Zip> Zip::open(std::string_view bytes, std::string_view format) {
    Zip zip;
    zip.bytes_ = bytes;
    zip.format_ = std::string(format);
    constexpr std::size_t EOCD_SIZE = 22;
    // The size check also keeps the subtractions below from wrapping.
    if (bytes.size() < EOCD_SIZE || bytes.substr(0, 2) != "PK")
        return fail(format, "not a zip archive");
    // The end record sits within the last 64 KiB plus its own size (the comment).
    std::size_t eocd = std::string_view::npos;
    const std::size_t lowest =
        bytes.size() > EOCD_SIZE + 0xFFFF ? bytes.size() - EOCD_SIZE - 0xFFFF : 0;
    // Goes backwards, so the last signature in the file wins. In a 100-byte file `at` runs from 78
    // down to 0, `lowest` included.
    for (std::size_t at = bytes.size() - EOCD_SIZE + 1; at-- > lowest;) {
        if (le32(bytes, at) == 0x06054b50) {
            eocd = at;
            break;
        }
    }
    if (eocd == std::string_view::npos)
        return fail(format, "zip end of central directory not found");
    std::uint64_t count = le16(bytes, eocd + 10);
    std::uint64_t cd_size = le32(bytes, eocd + 12);
    std::uint64_t cd_offset = le32(bytes, eocd + 16);
    // All ones in a field point to Zip64, whose 20-byte locator sits right before the end record.
    // Without a locator the values stand as they are, so an archive of exactly 65535 entries still
    // opens.
    if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && eocd >= 20 &&
        le32(bytes, eocd - 20) == 0x07064b50) {
        const std::uint64_t z64 = le64(bytes, eocd - 20 + 8);
        // The offset is compared first so that the subtraction cannot wrap; the same order is used
        // in the range checks below.
        if (z64 > bytes.size() || bytes.size() - z64 < 56 || le32(bytes, z64) != 0x06064b50)
            return fail(format, "damaged Zip64 end record");
        count = le64(bytes, z64 + 32);
        cd_size = le64(bytes, z64 + 40);
        cd_offset = le64(bytes, z64 + 48);
    }
    if (count > ZIP_MAX_ENTRIES)
        return fail(format, "zip holds more than {} entries", ZIP_MAX_ENTRIES);
    if (cd_offset > bytes.size() || cd_size > bytes.size() - cd_offset)
        return fail(format, "zip central directory out of range");

    std::size_t at = cd_offset;
    const std::size_t cd_end = cd_offset + cd_size;
    // Reserved whole so that the indexes' views stay put; a record is at least 46 bytes.
    zip.entries_.reserve(std::min<std::uint64_t>(count, cd_size / 46));
    // A record takes at least 46 bytes of the directory, so the loop cannot add more entries than
    // were reserved, whatever count the archive claims: 1000 claimed in 460 bytes reserves 10.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (cd_end - at < 46 || le32(bytes, at) != 0x02014b50)
            return fail(format, "damaged zip central directory");
        Entry e;
        e.flags = le16(bytes, at + 8);
        e.method = le16(bytes, at + 10);
        e.compressed = le32(bytes, at + 20);
        e.size = le32(bytes, at + 24);
        const std::size_t name_len = le16(bytes, at + 28);
        const std::size_t extra_len = le16(bytes, at + 30);
        const std::size_t comment_len = le16(bytes, at + 32);
        e.local_offset = le32(bytes, at + 42);
        // Keeps `at` from passing cd_end, which the subtraction at the top of the loop relies on.
        if (cd_end - at - 46 < name_len + extra_len + comment_len)
            return fail(format, "damaged zip central directory");
        e.name = std::string(bytes.substr(at + 46, name_len));
        // Done before indexing, so docProps\app.xml is found as docProps/app.xml.
        std::replace(e.name.begin(), e.name.end(), '\\', '/');
        // Zip64 sizes replace the 32-bit fields that are all ones, in this order.
        std::string_view extra = bytes.substr(at + 46 + name_len, extra_len);
        while (extra.size() >= 4) {
            const std::uint16_t id = le16(extra, 0);
            const std::size_t len = le16(extra, 2);
            // A field that overruns the extra data ends the search, and the 32-bit values stay.
            if (extra.size() - 4 < len) break;
            if (id == 0x0001) {
                std::string_view f = extra.substr(4, len);
                // Eight bytes are used up only for a field that is all ones. If size and offset
                // are but compressed is not, the first eight go to size and the next eight to
                // offset.
                auto take = [&](std::uint64_t& field) {
                    if (field != 0xFFFFFFFF) return;
                    if (f.size() < 8) return;
                    field = le64(f, 0);
                    f.remove_prefix(8);
                };
                take(e.size);
                take(e.compressed);
                take(e.local_offset);
            }
            extra.remove_prefix(4 + len);
        }
        at += 46 + name_len + extra_len + comment_len;
        if (auto it = zip.exact_.find(e.name); it != zip.exact_.end()) {
            // The later record, under the name the indexes already view.
            Entry& kept = zip.entries_[it->second];
            // The index keys view this string's characters, so the old string is moved out and
            // back again rather than replaced by an equal one.
            e.name = std::move(kept.name);
            kept = std::move(e);
            continue;
        }
        const std::size_t index = zip.entries_.size();
        // The view is taken from the string inside the vector, not from `e`, which is moved from.
        const std::string_view stored = zip.entries_.emplace_back(std::move(e)).name;
        zip.exact_.emplace(stored, index);
        // try_emplace leaves an existing key alone, so the first entry of a spelling keeps its
        // place.
        zip.folded_.try_emplace(stored, index);
    }
    // Moving a Zip hands over the vector's buffer, so the names stay where the indexes view them.
    return zip;
}

std::size_t Zip::FoldedHash::operator()(std::string_view s) const {
    std::size_t h = 14'695'981'039'346'656'037u; // FNV-1a
    for (const char c : s)
        h = (h ^ static_cast<unsigned char>(ide_core::unicode::lower_ascii(c))) *
            1'099'511'628'211u;
    return h;
}

bool Zip::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
    return ide_core::unicode::equals_ascii_ci(a, b);
}

// The pointer leads into this Zip's entries and lasts no longer than they do.
const std::string* Zip::find(std::string_view name) const {
    const Entry* e = entry(name);
    return e ? &e->name : nullptr;
}

std::vector<std::string> Zip::names() const {
    std::vector<std::string> out;
    for (const Entry& e : entries_)
        out.push_back(e.name);
    // Sorted by byte value, so xl/SHEET1.xml comes before xl/Sheet1.xml.
    std::sort(out.begin(), out.end());
    return out;
}

const Zip::Entry* Zip::entry(std::string_view name) const {
    if (auto it = exact_.find(name); it != exact_.end()) return &entries_[it->second];
    if (auto it = folded_.find(name); it != folded_.end()) return &entries_[it->second];
    return nullptr;
}

// An empty entry gives 0 as well; contains() tells it from a missing one.
std::uint64_t Zip::size(std::string_view name) const {
    const Entry* e = entry(name);
    return e ? e->size : 0;
}

std::uint64_t Zip::stored_size(std::string_view name) const {
    const Entry* e = entry(name);
    return e ? e->compressed : 0;
}

ide_core::Status Zip::read_pieces(std::string_view name,
                                  const std::function<bool(std::string_view)>& piece) const {
    const Entry* found = entry(name);
    if (!found)
        return ide_core::fail(ide_core::ErrorKind::NotFound,
                              fmt::format("{}: zip entry {} not found", format_, name));
    const Entry& e = *found;
    const std::string_view format = format_;
    if (e.flags & 1) return fail(format, "zip entry {} is encrypted", name);
    if (e.size > ZIP_MAX_ENTRY_SIZE)
        return fail(format, "zip entry {} larger than {} bytes", name, ZIP_MAX_ENTRY_SIZE);
    // At 2 MiB declared, 2097152 / 200 gives 10485, so fewer stored bytes than that are refused.
    // Dividing avoids the overflow a multiplication could have.
    if (e.size > ZIP_RATIO_FLOOR && e.size / ZIP_MAX_RATIO > e.compressed)
        return fail(format, "zip entry {} compressed more than {}:1", name, ZIP_MAX_RATIO);
    if (e.local_offset > bytes_.size() || bytes_.size() - e.local_offset < 30 ||
        le32(bytes_, e.local_offset) != 0x04034b50)
        return fail(format, "damaged zip entry {}", name);
    // The name and extra lengths are taken from the local header, as they may differ from the
    // central directory's and decide where the data starts.
    const std::uint64_t data =
        e.local_offset + 30 + le16(bytes_, e.local_offset + 26) + le16(bytes_, e.local_offset + 28);
    if (data > bytes_.size() || e.compressed > bytes_.size() - data)
        return fail(format, "zip entry {} is truncated", name);
    const std::string_view in = bytes_.substr(data, e.compressed);
    // A stored entry goes over in one piece, a view of the archive itself, however large it is;
    // even an empty one makes one call.
    if (e.method == 0) {
        if (e.compressed != e.size) return fail(format, "damaged zip entry {}", name);
        if (!piece(in)) return fail(format, "{}", "stopped");
        return {};
    }
    if (e.method != 8)
        return fail(format, "zip entry {} uses compression method {}", name, e.method);
    Inflater inflater;
    // inflate_exact returns false both for damage and for a sink that stops, so this flag tells
    // the two apart.
    bool stopped = false;
    const bool ok = inflater.inflate_exact(in, e.size, [&](std::string_view p) {
        stopped = !piece(p);
        return !stopped;
    });
    if (stopped) return fail(format, "{}", "stopped");
    if (!ok) return fail(format, "damaged deflate data in zip entry {}", name);
    return {};
}

ide_core::Result<std::string> Zip::read(std::string_view name) const {
    std::string out;
    const Entry* e = entry(name);
    // Only a hint, made before read_pieces checks anything, so the declared size is not taken at
    // its word: 100 stored bytes reserve at most 20000.
    if (e)
        out.reserve(
            std::min<std::uint64_t>({e->size, e->compressed * ZIP_MAX_RATIO, ZIP_MAX_ENTRY_SIZE}));
    auto st = read_pieces(name, [&](std::string_view p) {
        out += p;
        return true;
    });
    if (!st) return std::unexpected(st.error());
    return out;
}

std::string resolve_part(std::string_view source_dir, std::string_view target) {
    std::vector<std::string_view> parts;
    auto push = [&](std::string_view path) {
        while (!path.empty()) {
            const auto slash = path.find('/');
            const auto seg = path.substr(0, slash);
            if (seg == "..") {
                // A ".." above the root is dropped, so the result cannot climb out of the package.
                if (!parts.empty()) parts.pop_back();
            } else if (!seg.empty() && seg != ".") {
                parts.push_back(seg);
            }
            if (slash == std::string_view::npos) break;
            path.remove_prefix(slash + 1);
        }
    };
    // From xl/worksheets, ../drawings/d1.xml becomes xl/drawings/d1.xml. An empty target gives the
    // source folder itself.
    if (target.empty() || target.front() != '/') push(source_dir);
    push(target);
    std::string out;
    // Joined without a leading slash, so /xl/a.xml becomes xl/a.xml.
    for (const auto seg : parts) {
        if (!out.empty()) out += '/';
        out += seg;
    }
    return out;
}

} // namespace ide_workbook::detail
