// Writes big.bin under the given project root through the write kernel, B then A then B
// and so on, until it is killed.

#include <cstdio>
#include <filesystem>
#include <memory>

#include "ide-kiv-project/classify.hpp"
#include "ide-kiv-project/config.hpp"
#include "ide-kiv-project/kernel.hpp"
#include "kill_contents.hpp"

namespace kernel = ide_kiv_project::kernel;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kernel_kill_child ROOT\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    auto classifier = std::make_shared<const ide_kiv_project::classify::Classifier>(
        root, ide_kiv_project::config::ProjectConfig{});
    kernel::WriteKernel k(root / ".kiv" / "local", classifier);
    const std::string& a = ide_kiv_project_test::content_a();
    const std::string& b = ide_kiv_project_test::content_b();
    for (unsigned long i = 0;; ++i) {
        auto got = k.write(root / "big.bin", i % 2 == 0 ? b : a, kernel::Writer::human, {});
        if (!got) {
            std::fprintf(stderr, "write failed: %s\n", got.error().message.c_str());
            return 1;
        }
    }
}
