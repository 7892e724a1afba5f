// inidiff: runs a script of private-profile operations through the plat::
// INI calls and prints every result and the file's bytes, escaped. The same
// source is linked against the simulation (Linux) and against the real
// Windows calls (run under Wine); the two outputs must be identical.
//
//   inidiff FOLDER [SCRIPT]      (script from standard input when omitted)
//
// Script: one operation a line; '#' starts a comment line. Arguments are
// strings written as "..." pieces with C escapes (\\ \" \r \n \t \0 \xHH),
// a piece may be repeated with *N, and pieces are joined with +:
//
//   seed "[s]\r\nk=" + "v"*5000 + "\r\n"   a fresh file with exactly these bytes
//   nofile                                 a fresh file name, no file behind it
//   nofolder                               a fresh file name in a folder that does not exist
//   read "sec" "key" "default" 64          ProfileGetString, buffer of 64 bytes
//   read "sec" "key" null 64               ... with a null default
//   write "sec" "key" "value"              ProfileWriteString
//   delete "sec" "key"                     ProfileWriteString with a null value
//   names 64                               ProfileGetSectionNames, 64 bytes
//   section "sec" 64                       ProfileGetSection, 64 bytes
//   readonly | writable                    sets or clears the read-only mark
//   dump                                   prints the file's bytes
//
// Every seed or nofile moves to a new file name so that no cached view of an
// earlier file can leak into the next one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxRepeat = 1u << 20;     // a script cannot ask for more
constexpr int kMaxBuffer = 1 << 20;         // largest buffer a read may ask for
constexpr size_t kGuard = 16;               // bytes past the buffer that must stay put
constexpr unsigned char kFill = 0xCC;       // what an untouched buffer byte holds

// Escaped text in the script's own syntax; long runs of one byte are folded
// into "c"*N so that 5000-character lines stay readable in a diff.
std::string Quote(const unsigned char* data, size_t n) {
    if (n == 0) return "\"\"";
    std::string out;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += " + ";
        out += '"' + piece + '"';
        piece.clear();
    };
    auto escape = [](unsigned char c) {
        char tmp[8];
        switch (c) {
        case '\\': return std::string("\\\\");
        case '"': return std::string("\\\"");
        case '\r': return std::string("\\r");
        case '\n': return std::string("\\n");
        case '\t': return std::string("\\t");
        default:
            if (c >= 0x20 && c < 0x7f) return std::string(1, static_cast<char>(c));
            std::snprintf(tmp, sizeof tmp, "\\x%02x", c);
            return std::string(tmp);
        }
    };
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && data[i + run] == data[i]) ++run;
        if (run >= 12) {
            flush();
            if (!out.empty()) out += " + ";
            out += '"' + escape(data[i]) + "\"*" + std::to_string(run);
        } else {
            for (size_t k = 0; k < run; ++k) piece += escape(data[i]);
        }
        i += run;
    }
    flush();
    return out;
}

std::string Quote(const std::string& s) {
    return Quote(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A token: a quoted string (already unescaped), a bare word, or '+' / '*'.
struct Token {
    enum Kind { Str, Word } kind;
    std::string text;
};

bool Tokenize(const std::string& line, std::vector<Token>& out, std::string& error) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '"') {
            std::string s;
            ++i;
            for (;;) {
                if (i >= line.size()) {
                    error = "unterminated string";
                    return false;
                }
                char d = line[i++];
                if (d == '"') break;
                if (d != '\\') {
                    s += d;
                    continue;
                }
                if (i >= line.size()) {
                    error = "escape at end of line";
                    return false;
                }
                char e = line[i++];
                switch (e) {
                case '\\': s += '\\'; break;
                case '"': s += '"'; break;
                case 'r': s += '\r'; break;
                case 'n': s += '\n'; break;
                case 't': s += '\t'; break;
                case '0': s += '\0'; break;
                case 'x': {
                    int hi = i < line.size() ? HexDigit(line[i]) : -1;
                    int lo = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
                    if (hi < 0 || lo < 0) {
                        error = "bad \\x escape";
                        return false;
                    }
                    s += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    break;
                }
                default:
                    error = "unknown escape";
                    return false;
                }
            }
            out.push_back({Token::Str, s});
        } else if (c == '+' || c == '*') {
            out.push_back({Token::Word, std::string(1, c)});
            ++i;
        } else {
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '"' &&
                   line[j] != '+' && line[j] != '*')
                ++j;
            out.push_back({Token::Word, line.substr(i, j - i)});
            i = j;
        }
    }
    return true;
}

bool ParseCount(const std::string& word, size_t limit, size_t& value) {
    if (word.empty() || word.size() > 9) return false;
    size_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<size_t>(c - '0');
    }
    if (v > limit) return false;
    value = v;
    return true;
}

// Reads the operation's arguments from the tokens after the verb.
class Args {
public:
    Args(const std::vector<Token>& tokens) : t_(tokens), i_(1) {}

    // "piece"[*N] (+ "piece"[*N])*
    bool text(std::string& out) {
        out.clear();
        for (;;) {
            if (i_ >= t_.size() || t_[i_].kind != Token::Str) return false;
            std::string piece = t_[i_++].text;
            size_t times = 1;
            if (i_ < t_.size() && t_[i_].kind == Token::Word && t_[i_].text == "*") {
                ++i_;
                if (i_ >= t_.size() || !ParseCount(t_[i_].text, kMaxRepeat, times)) return false;
                ++i_;
            }
            if (times != 0 && piece.size() > kMaxRepeat / times) return false;
            for (size_t k = 0; k < times; ++k) out += piece;
            if (i_ < t_.size() && t_[i_].kind == Token::Word && t_[i_].text == "+") {
                ++i_;
                continue;
            }
            return true;
        }
    }
    // A string or the word null.
    bool optionalText(std::optional<std::string>& out) {
        if (i_ < t_.size() && t_[i_].kind == Token::Word && t_[i_].text == "null") {
            ++i_;
            out.reset();
            return true;
        }
        std::string s;
        if (!text(s)) return false;
        out = s;
        return true;
    }
    bool number(int& out) {
        size_t v = 0;
        if (i_ >= t_.size() || t_[i_].kind != Token::Word || !ParseCount(t_[i_].text, kMaxBuffer, v)) return false;
        ++i_;
        out = static_cast<int>(v);
        return true;
    }
    bool done() const { return i_ == t_.size(); }

private:
    const std::vector<Token>& t_;
    size_t i_;
};

std::optional<std::string> ReadBytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string data;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, got);
    std::fclose(f);
    return data;
}

bool WriteBytes(const std::string& path, const std::string& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

void SetWritable(const std::string& path, bool writable) {
    std::error_code ec;
    const auto bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(path, writable ? fs::perms::owner_write : bits,
                    writable ? fs::perm_options::add : fs::perm_options::remove, ec);
}

class Runner {
public:
    explicit Runner(fs::path folder) : folder_(std::move(folder)) { next(); }
    ~Runner() { SetWritable(path_, true); }

    // Runs one script line; false on a malformed line.
    bool run(const std::string& line, int number) {
        std::vector<Token> tokens;
        std::string error;
        if (!Tokenize(line, tokens, error)) return fail(number, error);
        if (tokens.empty()) return true;
        if (tokens[0].kind != Token::Word) return fail(number, "no operation");
        const std::string& op = tokens[0].text;
        Args a(tokens);
        std::string shown = line;
        while (!shown.empty() && (shown.back() == '\r' || shown.back() == ' ')) shown.pop_back();
        std::printf("%d: %s\n", number, shown.c_str());
        if (op == "seed") {
            std::string bytes;
            if (!a.text(bytes) || !a.done()) return fail(number, "usage: seed TEXT");
            next();
            if (!WriteBytes(path_, bytes)) return fail(number, "cannot seed the file");
        } else if (op == "nofile" || op == "nofolder") {
            if (!a.done()) return fail(number, "usage: nofile | nofolder");
            next(op == "nofolder");
        } else if (op == "read") {
            std::string section, key;
            std::optional<std::string> def;
            int size = 0;
            if (!a.text(section) || !a.text(key) || !a.optionalText(def) || !a.number(size) || !a.done())
                return fail(number, "usage: read SECTION KEY DEFAULT|null SIZE");
            std::vector<unsigned char> buffer(static_cast<size_t>(size) + kGuard, kFill);
            int got = plat::ProfileGetString(section.c_str(), key.c_str(), def ? def->c_str() : nullptr,
                                             reinterpret_cast<char*>(buffer.data()), size, path_.c_str());
            report(got, buffer, size);
        } else if (op == "names") {
            int size = 0;
            if (!a.number(size) || !a.done()) return fail(number, "usage: names SIZE");
            std::vector<unsigned char> buffer(static_cast<size_t>(size) + kGuard, kFill);
            int got = plat::ProfileGetSectionNames(reinterpret_cast<char*>(buffer.data()), size, path_.c_str());
            report(got, buffer, size);
        } else if (op == "section") {
            std::string section;
            int size = 0;
            if (!a.text(section) || !a.number(size) || !a.done()) return fail(number, "usage: section NAME SIZE");
            std::vector<unsigned char> buffer(static_cast<size_t>(size) + kGuard, kFill);
            int got = plat::ProfileGetSection(section.c_str(), reinterpret_cast<char*>(buffer.data()), size,
                                              path_.c_str());
            report(got, buffer, size);
        } else if (op == "write" || op == "delete") {
            std::string section, key, value;
            bool ok = a.text(section) && a.text(key);
            if (op == "write") ok = ok && a.text(value);
            if (!ok || !a.done()) return fail(number, "usage: write SECTION KEY VALUE | delete SECTION KEY");
            bool r = plat::ProfileWriteString(section.c_str(), key.c_str(), op == "write" ? value.c_str() : nullptr,
                                              path_.c_str());
            std::printf("  -> %s\n", r ? "true" : "false");
            dump();
        } else if (op == "readonly" || op == "writable") {
            if (!a.done()) return fail(number, "usage: readonly | writable");
            SetWritable(path_, op == "writable");
        } else if (op == "dump") {
            if (!a.done()) return fail(number, "usage: dump");
            dump();
        } else {
            return fail(number, "unknown operation");
        }
        return true;
    }

    void dump() {
        auto bytes = ReadBytes(path_);
        if (bytes)
            std::printf("  file %s\n", Quote(*bytes).c_str());
        else
            std::printf("  file missing\n");
    }

private:
    void next(bool missingFolder = false) {
        SetWritable(path_, true);
        ++files_;
        fs::path folder = missingFolder ? folder_ / "missing" : folder_;
        path_ = (folder / ("case" + std::to_string(files_) + ".ini")).make_preferred().string();
        std::error_code ec;
        fs::remove(path_, ec);
    }

    static void report(int got, const std::vector<unsigned char>& buffer, int size) {
        std::printf("  -> %d %s\n", got, Quote(buffer.data(), static_cast<size_t>(size)).c_str());
        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i) {
            if (buffer[i] != kFill) {
                std::printf("  OVERRUN at %zu\n", i);
                break;
            }
        }
    }

    static bool fail(int number, const std::string& why) {
        std::fprintf(stderr, "script line %d: %s\n", number, why.c_str());
        return false;
    }

    fs::path folder_;
    std::string path_;
    int files_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Both builds must print the same bytes: no CR added before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: inidiff FOLDER [SCRIPT]\n");
        return 2;
    }
    std::error_code ec;
    fs::path folder = fs::absolute(argv[1], ec);
    if (ec || !fs::is_directory(folder)) {
        std::fprintf(stderr, "inidiff: %s is not a folder\n", argv[1]);
        return 2;
    }
    std::FILE* in = stdin;
    if (argc == 3) {
        in = std::fopen(argv[2], "rb");
        if (!in) {
            std::fprintf(stderr, "inidiff: cannot open %s\n", argv[2]);
            return 2;
        }
    }
    Runner runner(folder);
    std::string line;
    int number = 0;
    bool ok = true;
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF || c == '\n') {
            if (c == EOF && line.empty()) break;
            ++number;
            size_t start = line.find_first_not_of(" \t\r");
            if (start != std::string::npos && line[start] != '#') {
                if (!runner.run(line, number)) {
                    ok = false;
                    break;
                }
            }
            line.clear();
            if (c == EOF) break;
        } else {
            line += static_cast<char>(c);
        }
    }
    if (in != stdin) std::fclose(in);
    std::fflush(stdout);
    return ok ? 0 : 2;
}
