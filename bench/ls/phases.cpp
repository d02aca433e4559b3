#include "phases.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "driver.hpp"

namespace ls_bench {

namespace {

// One figure of a server line, "label 1.5 MB" or "label 2ms"; none for "label n/a".
struct Figure {
    std::string label;
    std::optional<double> value; // MB, or ms
};

// The ", "-separated figures after the "kiv-ls: <what>: " that opens `line`, up to a "; ".
std::vector<std::string_view> figure_texts(std::string_view line) {
    std::vector<std::string_view> out;
    const auto colon = line.find(": ", std::string_view("kiv-ls: ").size());
    if (colon == std::string_view::npos) return out;
    line.remove_prefix(colon + 2);
    line = line.substr(0, line.rfind("; "));
    for (std::size_t comma; !line.empty(); line.remove_prefix(comma + 2)) {
        comma = line.find(", ");
        out.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) break;
    }
    return out;
}

// "model files 12.3 MB, corpus views n/a, ..."
std::vector<Figure> memory_figures(std::string_view line) {
    std::vector<Figure> out;
    for (std::string_view text : figure_texts(line)) {
        if (text.ends_with(" n/a")) {
            out.push_back({std::string(text.substr(0, text.size() - 4)), std::nullopt});
            continue;
        }
        if (!text.ends_with(" MB")) continue;
        text.remove_suffix(3);
        const auto space = text.rfind(' ');
        if (space == std::string_view::npos) continue;
        out.push_back({std::string(text.substr(0, space)),
                       std::strtod(std::string(text.substr(space + 1)).c_str(), nullptr)});
    }
    return out;
}

// "model 2ms, corpus 1.5s, ..., total 2s; 3 published", in ms.
std::vector<Figure> phase_figures(std::string_view line) {
    std::vector<Figure> out;
    for (std::string_view text : figure_texts(line)) {
        const auto space = text.rfind(' ');
        if (space == std::string_view::npos) continue;
        const std::string took(text.substr(space + 1));
        char* unit = nullptr;
        const double n = std::strtod(took.c_str(), &unit);
        const std::string_view u(unit);
        const double scale = u == "s" ? 1e3 : u == "ms" ? 1 : u == "µs" ? 1e-3 : 1e-6;
        out.push_back({std::string(text.substr(0, space)), n * scale});
    }
    return out;
}

// The labels of both lists, each list's in its order: the second's new ones go before the
// next label the lists share.
std::vector<std::string> merged_labels(const std::vector<Figure>& a, const std::vector<Figure>& b) {
    std::vector<std::string> out;
    for (const auto& f : a)
        out.push_back(f.label);
    std::vector<std::string> pending;
    for (const auto& f : b) {
        auto found = std::find(out.begin(), out.end(), f.label);
        if (found == out.end()) {
            pending.push_back(f.label);
            continue;
        }
        out.insert(found, pending.begin(), pending.end());
        pending.clear();
    }
    out.insert(out.end(), pending.begin(), pending.end());
    return out;
}

const Figure* figure(const std::vector<Figure>& figures, const std::string& label) {
    for (const auto& f : figures)
        if (f.label == label) return &f;
    return nullptr;
}

// The median of each figure over several lines' figures, in their labels' order.
std::vector<Figure> medians(const std::vector<std::vector<Figure>>& lines) {
    std::vector<Figure> out;
    for (const auto& line : lines)
        for (const auto& f : line)
            if (!figure(out, f.label)) out.push_back({f.label, std::nullopt});
    for (auto& f : out) {
        std::vector<double> times;
        for (const auto& line : lines)
            if (const Figure* g = figure(line, f.label)) times.push_back(*g->value);
        f.value = median(std::move(times));
    }
    return out;
}

} // namespace

// The server's memory lines after load and after the first full check, in MB and bytes per
// byte of Lua.
void print_memory(const std::vector<std::string>& lines, double lua_bytes) {
    std::optional<std::string> load, full;
    for (const auto& line : lines) {
        if (line.starts_with("kiv-ls: memory after load: ")) load = line;
        if (!full && line.starts_with("kiv-ls: memory after the check of everything: "))
            full = line;
    }
    fmt::print("memory breakdown     the server's estimates, MB and bytes per byte of Lua\n");
    if (!load && !full) {
        fmt::print("  not reported (no \"kiv-ls: memory\" line on the server's standard error)\n");
        return;
    }
    const auto a = load ? memory_figures(*load) : std::vector<Figure>{};
    const auto b = full ? memory_figures(*full) : std::vector<Figure>{};
    auto cell = [&](const Figure* f) {
        if (!f) return std::string("-");
        if (!f->value) return std::string("n/a");
        return fmt::format("{:.1f} MB {:5.2f} B/B", *f->value, *f->value * 1048576.0 / lua_bytes);
    };
    fmt::print("  {:<26} {:>20}   {:>20}\n", "", "after load", "after 1st full check");
    for (const auto& label : merged_labels(a, b))
        fmt::print("  {:<26} {:>20}   {:>20}\n", label, cell(figure(a, label)),
                   cell(figure(b, label)));
}

// The phases of the first full check beside the median of each over the saves' checks and
// over the full checks that followed them.
void print_phases(const std::vector<std::string>& lines) {
    std::optional<std::string> full;
    std::vector<std::vector<Figure>> saves, fulls;
    // A save's corpus is read while its batch waits for the deadline, in a line of its own
    // before the check's.
    std::vector<Figure> waited;
    for (const auto& line : lines) {
        if (line.starts_with("kiv-ls: check of everything: ")) {
            if (full)
                fulls.push_back(phase_figures(line));
            else
                full = line;
        } else if (line.starts_with("kiv-ls: read for the batch: ")) {
            waited.clear();
            for (auto& f : phase_figures(line))
                if (f.label != "total")
                    waited.push_back({"(read while it waited) " + f.label, f.value});
        } else if (line.starts_with("kiv-ls: check of ")) {
            auto figures = phase_figures(line);
            figures.insert(figures.begin(), waited.begin(), waited.end());
            waited.clear();
            saves.push_back(std::move(figures));
        }
    }
    // The first full check reads its corpus while the model is built: its times stand here.
    for (const auto& line : lines) {
        if (line.starts_with("kiv-ls: meta "))
            fmt::print("server load          {}\n", line.substr(8));
        if (line.starts_with("kiv-ls: read ahead of the model: "))
            fmt::print("server read ahead    {}\n", line.substr(33));
    }
    if (!full && saves.empty()) {
        fmt::print("server phases        not reported (no \"kiv-ls: check\" line)\n");
        return;
    }
    const auto a = full ? phase_figures(*full) : std::vector<Figure>{};
    const std::vector<Figure> b = medians(saves), c = medians(fulls);
    auto cell = [](const Figure* f) {
        return f && f->value ? fmt::format("{:.1f} ms", *f->value) : std::string("-");
    };
    fmt::print("server phases        {:<37} {:>14}   {:>16}   {:>16}\n", "", "1st full check",
               fmt::format("saves (median/{})", saves.size()),
               fmt::format("later full (/{})", fulls.size()));
    std::vector<Figure> ab;
    for (const auto& label : merged_labels(a, b))
        ab.push_back({label, std::nullopt});
    for (const auto& label : merged_labels(ab, c))
        fmt::print("  {:<56} {:>14}   {:>16}   {:>16}\n", label, cell(figure(a, label)),
                   cell(figure(b, label)), cell(figure(c, label)));
    // What each check published and how many files it had to decode.
    auto tail = [](const std::string& line) {
        const auto at = line.rfind("; ");
        return at == std::string::npos ? std::string("-") : line.substr(at + 2);
    };
    std::optional<std::string> last_save;
    for (const auto& line : lines)
        if (line.starts_with("kiv-ls: check of ") &&
            !line.starts_with("kiv-ls: check of everything: "))
            last_save = line;
    fmt::print("  1st full check: {}; last save: {}\n", full ? tail(*full) : "-",
               last_save ? tail(*last_save) : "-");
}

} // namespace ls_bench
