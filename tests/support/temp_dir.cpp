#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarsel::testing {

TempDir::TempDir() {
    // Under the build tree rather than TMPDIR: stand-in programs live in
    // these folders, and TMPDIR may be mounted noexec.
    const std::filesystem::path base = TARSEL_TEST_SCRATCH_DIR;
    std::filesystem::create_directories(base);
    std::string pattern = (base / "tarsel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
    // Written to a new file and renamed, so a running program never reads
    // half a file.
    const std::filesystem::path temporary = path.string() + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    std::filesystem::rename(temporary, path);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace tarsel::testing
