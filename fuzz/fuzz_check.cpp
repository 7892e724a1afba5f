// Fuzz target: corvane-sim --check. The input is a settings file and, after
// a line "====", the macro file it names by default; the check reads them
// with no aircraft and with an aircraft title that picks Config.<suffix>
// sections. Whatever the bytes, the check reads both files, ends in its
// summary and gives every finding a line of its file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/variant.h"
#include "check.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxInputBytes = 8192;
constexpr char kSeparator[] = "\n====\n";

// The folder every input is written to, made once and removed when the
// program ends.
struct ScratchFolder {
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "corvane-fuzz-check-XXXXXX").string();
        if (!mkdtemp(pattern.data())) __builtin_trap();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

const std::string& Folder() {
    static const ScratchFolder folder;
    return folder.path;
}

void Write(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void Check(bool withAircraft, bool macroFile) {
    runner::CheckOptions o;
    o.dir = Folder();
    o.withAircraft = withAircraft;
    o.aircraft = "Halvex 737-800 Test";
    const runner::CheckReport report = runner::CheckFolder(o);
    if (!report.readable) __builtin_trap();
    const int code = runner::CheckExitCode(report);
    if (code != 0 && code != 1) __builtin_trap();
    for (const runner::CheckFinding& f : report.findings)
        if (f.line < 1 || f.text.empty()) __builtin_trap();
    // The summary closes the text and counts the files read.
    const std::string text = runner::FormatCheck(report);
    const size_t last = text.rfind("\ncheck: ");
    const std::string files = macroFile && report.files == 2 ? " in 2 files\n" : " in 1 file\n";
    if ((last == std::string::npos && text.rfind("check: ", 0) != 0) || text.size() < files.size() ||
        text.compare(text.size() - files.size(), files.size(), files) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInputBytes) return -1;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find(kSeparator);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folder(), ec)) fs::remove_all(e.path(), ec);
    Write(Folder() + "/" + corv::variant::kModuleName + ".ini", input.substr(0, split));
    const bool macroFile = split != std::string::npos;
    if (macroFile) Write(Folder() + "/Halvex.mcro", input.substr(split + sizeof kSeparator - 1));
    Check(false, macroFile);
    Check(true, macroFile);
    return 0;
}
