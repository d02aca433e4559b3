// PCRE2 through ide_core::regex with its limits: the pattern is the first line, the subject the
// rest; the first byte of the pattern picks the options.
#include "ide-core/regex.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [pattern, subject] = kiv_fuzz::split(kiv_fuzz::text(data, size));
    ide_core::regex::Options options;
    if (!pattern.empty()) {
        options.case_insensitive = pattern[0] & 1;
        options.multiline = pattern[0] & 2;
    }
    auto re = ide_core::regex::Regex::compile(pattern, options);
    if (!re) return 0;
    (void)re->find_all(subject);
    (void)re->is_match(subject);
    return 0;
}
