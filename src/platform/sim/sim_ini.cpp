// The private-profile calls of platform.h on the simulation: a small INI
// engine that reproduces what the Windows calls do to real files, worked out
// by running the real calls under Wine on the same files (tools/inidiff and
// tests/inidiff hold those experiments and replay them against this code).
//
// How Windows sees a profile file:
//  - Lines end at CR or at LF; empty and blank lines are not kept.
//  - Blanks are space, tab, VT, FF and Ctrl-Z (0x1A), nothing else.
//  - After leading blanks, '[' with a ']' later on the line starts a section;
//    the name lies between the '[' and the last ']', blanks trimmed, and the
//    rest of the line is thrown away.
//  - Any other line is an entry: key up to the first '=', value after it, both
//    trimmed; a line without '=' is a key without a value. Comment lines are
//    entries like any other. A line with nothing before its '=' is dropped
//    when the entry before it in the same section has an empty key.
//  - A NUL byte ends the name or value it falls in, but the line is still cut
//    into key and value (and section brackets found) as if it were not there.
//  - Lines before the first section belong to a nameless section; a section
//    whose name comes out empty is never listed and is written back without
//    a header, so that its entries join the section before it.
//  - Names match without regard to ASCII case, and without the blanks around
//    the names asked for; the first section of a name and the first key of a
//    name in it win, for reads and writes alike. A delete is the exception:
//    it takes the names as given, blanks included, and looks on in the later
//    sections of the name when the first lacks the key.
//  - A write stores the section, key and value it is given without their
//    leading blanks, trailing ones kept (until the file is next read).
//  - A write that changes something rewrites the whole file from what was
//    understood of it: "[name]" headers, "key=value" or bare "key" lines, CR LF
//    after each, nothing else. A write that changes nothing leaves the file
//    alone, but still fails on a read-only file.
//  - A file that starts with a byte-order mark is Unicode (UTF-8, UTF-16 LE or
//    BE): its text reaches the caller in the ANSI code page (1252) and is
//    written back in its own encoding.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace sim {
namespace detail {
std::function<void(const char*, const char*)> s_profileReadHook;
}  // namespace detail

void SetProfileReadHook(std::function<void(const char* section, const char* key)> hook) {
    detail::s_profileReadHook = std::move(hook);
}
}  // namespace sim

namespace plat {
namespace {

// Profiles are small; a file bigger than this is not one and is not read.
constexpr size_t kMaxFileBytes = 16u << 20;

// ---- text ------------------------------------------------------------------

// Windows keeps a profile as UTF-16 text, whatever the file holds; the A calls
// convert at the edges, through the ANSI code page (1252 here, as on Wine
// with an English locale).
using Text = std::u16string;

enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

bool IsBlank(char16_t c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == 0x1A; }

char16_t Lower(char16_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c - 'A' + 'a') : c; }

// Names compare with only ASCII letters folded: an accented capital is not
// the same name as its small letter.
bool SameName(const Text& a, const Text& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Code page 1252 from 0x80 to 0x9F; its five unassigned bytes stand for the
// C1 controls of the same number, both ways.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

struct BestFit {
    char16_t unit;
    unsigned char ansi;
};
// Characters outside code page 1252 that Windows still hands to an A call as
// a look-alike (U+0100 as 'A', U+2264 as '=', fullwidth forms as ASCII, ...),
// sorted by unit. Everything else outside the code page becomes '?'.
constexpr BestFit kBestFit[] = {
    {0x0100, 0x41}, {0x0101, 0x61}, {0x0102, 0x41}, {0x0103, 0x61}, {0x0104, 0x41}, {0x0105, 0x61},
    {0x0106, 0x43}, {0x0107, 0x63}, {0x0108, 0x43}, {0x0109, 0x63}, {0x010A, 0x43}, {0x010B, 0x63},
    {0x010C, 0x43}, {0x010D, 0x63}, {0x010E, 0x44}, {0x010F, 0x64}, {0x0110, 0xD0}, {0x0111, 0x64},
    {0x0112, 0x45}, {0x0113, 0x65}, {0x0114, 0x45}, {0x0115, 0x65}, {0x0116, 0x45}, {0x0117, 0x65},
    {0x0118, 0x45}, {0x0119, 0x65}, {0x011A, 0x45}, {0x011B, 0x65}, {0x011C, 0x47}, {0x011D, 0x67},
    {0x011E, 0x47}, {0x011F, 0x67}, {0x0120, 0x47}, {0x0121, 0x67}, {0x0122, 0x47}, {0x0123, 0x67},
    {0x0124, 0x48}, {0x0125, 0x68}, {0x0126, 0x48}, {0x0127, 0x68}, {0x0128, 0x49}, {0x0129, 0x69},
    {0x012A, 0x49}, {0x012B, 0x69}, {0x012C, 0x49}, {0x012D, 0x69}, {0x012E, 0x49}, {0x012F, 0x69},
    {0x0130, 0x49}, {0x0131, 0x69}, {0x0134, 0x4A}, {0x0135, 0x6A}, {0x0136, 0x4B}, {0x0137, 0x6B},
    {0x0139, 0x4C}, {0x013A, 0x6C}, {0x013B, 0x4C}, {0x013C, 0x6C}, {0x013D, 0x4C}, {0x013E, 0x6C},
    {0x0141, 0x4C}, {0x0142, 0x6C}, {0x0143, 0x4E}, {0x0144, 0x6E}, {0x0145, 0x4E}, {0x0146, 0x6E},
    {0x0147, 0x4E}, {0x0148, 0x6E}, {0x014C, 0x4F}, {0x014D, 0x6F}, {0x014E, 0x4F}, {0x014F, 0x6F},
    {0x0150, 0x4F}, {0x0151, 0x6F}, {0x0154, 0x52}, {0x0155, 0x72}, {0x0156, 0x52}, {0x0157, 0x72},
    {0x0158, 0x52}, {0x0159, 0x72}, {0x015A, 0x53}, {0x015B, 0x73}, {0x015C, 0x53}, {0x015D, 0x73},
    {0x015E, 0x53}, {0x015F, 0x73}, {0x0162, 0x54}, {0x0163, 0x74}, {0x0164, 0x54}, {0x0165, 0x74},
    {0x0166, 0x54}, {0x0167, 0x74}, {0x0168, 0x55}, {0x0169, 0x75}, {0x016A, 0x55}, {0x016B, 0x75},
    {0x016C, 0x55}, {0x016D, 0x75}, {0x016E, 0x55}, {0x016F, 0x75}, {0x0170, 0x55}, {0x0171, 0x75},
    {0x0172, 0x55}, {0x0173, 0x75}, {0x0174, 0x57}, {0x0175, 0x77}, {0x0176, 0x59}, {0x0177, 0x79},
    {0x0179, 0x5A}, {0x017A, 0x7A}, {0x017B, 0x5A}, {0x017C, 0x7A}, {0x0180, 0x62}, {0x0189, 0xD0},
    {0x0191, 0x83}, {0x0197, 0x49}, {0x019A, 0x6C}, {0x019F, 0x4F}, {0x01A0, 0x4F}, {0x01A1, 0x6F},
    {0x01AB, 0x74}, {0x01AE, 0x54}, {0x01AF, 0x55}, {0x01B0, 0x75}, {0x01B6, 0x7A}, {0x01C0, 0x7C},
    {0x01C3, 0x21}, {0x01CD, 0x41}, {0x01CE, 0x61}, {0x01CF, 0x49}, {0x01D0, 0x69}, {0x01D1, 0x4F},
    {0x01D2, 0x6F}, {0x01D3, 0x55}, {0x01D4, 0x75}, {0x01D5, 0x55}, {0x01D6, 0x75}, {0x01D7, 0x55},
    {0x01D8, 0x75}, {0x01D9, 0x55}, {0x01DA, 0x75}, {0x01DB, 0x55}, {0x01DC, 0x75}, {0x01DE, 0x41},
    {0x01DF, 0x61}, {0x01E4, 0x47}, {0x01E5, 0x67}, {0x01E6, 0x47}, {0x01E7, 0x67}, {0x01E8, 0x4B},
    {0x01E9, 0x6B}, {0x01EA, 0x4F}, {0x01EB, 0x6F}, {0x01EC, 0x4F}, {0x01ED, 0x6F}, {0x01F0, 0x6A},
    {0x0261, 0x67}, {0x02B9, 0x27}, {0x02BA, 0x22}, {0x02BC, 0x27}, {0x02C4, 0x5E}, {0x02C8, 0x27},
    {0x02C9, 0xAF}, {0x02CA, 0xB4}, {0x02CB, 0x60}, {0x02CD, 0x5F}, {0x02DA, 0xB0}, {0x0300, 0x60},
    {0x0301, 0xB4}, {0x0302, 0x5E}, {0x0303, 0x7E}, {0x0304, 0xAF}, {0x0305, 0xAF}, {0x0308, 0xA8},
    {0x030A, 0xB0}, {0x030E, 0x22}, {0x0327, 0xB8}, {0x0331, 0x5F}, {0x0332, 0x5F}, {0x037E, 0x3B},
    {0x0393, 0x47}, {0x0398, 0x54}, {0x03A3, 0x53}, {0x03A6, 0x46}, {0x03A9, 0x4F}, {0x03B1, 0x61},
    {0x03B2, 0xDF}, {0x03B4, 0x64}, {0x03B5, 0x65}, {0x03BC, 0xB5}, {0x03C0, 0x70}, {0x03C3, 0x73},
    {0x03C4, 0x74}, {0x03C6, 0x66}, {0x04BB, 0x68}, {0x0589, 0x3A}, {0x066A, 0x25}, {0x2000, 0x20},
    {0x2001, 0x20}, {0x2002, 0x20}, {0x2003, 0x20}, {0x2004, 0x20}, {0x2005, 0x20}, {0x2006, 0x20},
    {0x2010, 0x2D}, {0x2011, 0x2D}, {0x2017, 0x3D}, {0x2024, 0xB7}, {0x2032, 0x27}, {0x2035, 0x60},
    {0x2044, 0x2F}, {0x2070, 0xB0}, {0x2074, 0x34}, {0x2075, 0x35}, {0x2076, 0x36}, {0x2077, 0x37},
    {0x2078, 0x38}, {0x207F, 0x6E}, {0x2080, 0x30}, {0x2081, 0x31}, {0x2082, 0x32}, {0x2083, 0x33},
    {0x2084, 0x34}, {0x2085, 0x35}, {0x2086, 0x36}, {0x2087, 0x37}, {0x2088, 0x38}, {0x2089, 0x39},
    {0x20A1, 0xA2}, {0x20A4, 0xA3}, {0x20A7, 0x50}, {0x2102, 0x43}, {0x2107, 0x45}, {0x210A, 0x67},
    {0x210B, 0x48}, {0x210C, 0x48}, {0x210D, 0x48}, {0x210E, 0x68}, {0x2110, 0x49}, {0x2111, 0x49},
    {0x2112, 0x4C}, {0x2113, 0x6C}, {0x2115, 0x4E}, {0x2118, 0x50}, {0x2119, 0x50}, {0x211A, 0x51},
    {0x211B, 0x52}, {0x211C, 0x52}, {0x211D, 0x52}, {0x2124, 0x5A}, {0x2128, 0x5A}, {0x212A, 0x4B},
    {0x212B, 0xC5}, {0x212C, 0x42}, {0x212D, 0x43}, {0x212E, 0x65}, {0x212F, 0x65}, {0x2130, 0x45},
    {0x2131, 0x46}, {0x2133, 0x4D}, {0x2134, 0x6F}, {0x2205, 0xD8}, {0x2212, 0x2D}, {0x2213, 0xB1},
    {0x2215, 0x2F}, {0x2216, 0x5C}, {0x2217, 0x2A}, {0x2218, 0xB0}, {0x2219, 0xB7}, {0x221A, 0x76},
    {0x221E, 0x38}, {0x2223, 0x7C}, {0x2229, 0x6E}, {0x2236, 0x3A}, {0x223C, 0x7E}, {0x2248, 0x98},
    {0x2261, 0x3D}, {0x2264, 0x3D}, {0x2265, 0x3D}, {0x226A, 0xAB}, {0x226B, 0xBB}, {0x22C5, 0xB7},
    {0x2302, 0xA6}, {0x2303, 0x5E}, {0x2310, 0xAC}, {0x2320, 0x28}, {0x2321, 0x29}, {0x2329, 0x3C},
    {0x232A, 0x3E}, {0x2500, 0x2D}, {0x2502, 0xA6}, {0x250C, 0x2B}, {0x2510, 0x2B}, {0x2514, 0x2B},
    {0x2518, 0x2B}, {0x251C, 0x2B}, {0x2524, 0xA6}, {0x252C, 0x2D}, {0x2534, 0x2D}, {0x253C, 0x2B},
    {0x2550, 0x2D}, {0x2551, 0xA6}, {0x2552, 0x2B}, {0x2553, 0x2B}, {0x2554, 0x2B}, {0x2555, 0x2B},
    {0x2556, 0x2B}, {0x2557, 0x2B}, {0x2558, 0x2B}, {0x2559, 0x2B}, {0x255A, 0x2B}, {0x255B, 0x2B},
    {0x255C, 0x2B}, {0x255D, 0x2B}, {0x255E, 0xA6}, {0x255F, 0xA6}, {0x2560, 0xA6}, {0x2561, 0xA6},
    {0x2562, 0xA6}, {0x2563, 0xA6}, {0x2564, 0x2D}, {0x2565, 0x2D}, {0x2566, 0x2D}, {0x2567, 0x2D},
    {0x2568, 0x2D}, {0x2569, 0x2D}, {0x256A, 0x2B}, {0x256B, 0x2B}, {0x256C, 0x2B}, {0x2580, 0xAF},
    {0x2584, 0x5F}, {0x2588, 0xA6}, {0x258C, 0xA6}, {0x2590, 0xA6}, {0x2591, 0xA6}, {0x2592, 0xA6},
    {0x2593, 0xA6}, {0x25A0, 0xA6}, {0x263C, 0xA4}, {0x2758, 0x7C}, {0x3000, 0x20}, {0x3008, 0x3C},
    {0x3009, 0x3E}, {0x300A, 0xAB}, {0x300B, 0xBB}, {0x301A, 0x5B}, {0x301B, 0x5D}, {0x30FB, 0xB7},
    {0xFF01, 0x21}, {0xFF02, 0x22}, {0xFF03, 0x23}, {0xFF04, 0x24}, {0xFF05, 0x25}, {0xFF06, 0x26},
    {0xFF07, 0x27}, {0xFF08, 0x28}, {0xFF09, 0x29}, {0xFF0A, 0x2A}, {0xFF0B, 0x2B}, {0xFF0C, 0x2C},
    {0xFF0D, 0x2D}, {0xFF0E, 0x2E}, {0xFF0F, 0x2F}, {0xFF10, 0x30}, {0xFF11, 0x31}, {0xFF12, 0x32},
    {0xFF13, 0x33}, {0xFF14, 0x34}, {0xFF15, 0x35}, {0xFF16, 0x36}, {0xFF17, 0x37}, {0xFF18, 0x38},
    {0xFF19, 0x39}, {0xFF1A, 0x3A}, {0xFF1B, 0x3B}, {0xFF1C, 0x3C}, {0xFF1D, 0x3D}, {0xFF1E, 0x3E},
    {0xFF20, 0x40}, {0xFF21, 0x41}, {0xFF22, 0x42}, {0xFF23, 0x43}, {0xFF24, 0x44}, {0xFF25, 0x45},
    {0xFF26, 0x46}, {0xFF27, 0x47}, {0xFF28, 0x48}, {0xFF29, 0x49}, {0xFF2A, 0x4A}, {0xFF2B, 0x4B},
    {0xFF2C, 0x4C}, {0xFF2D, 0x4D}, {0xFF2E, 0x4E}, {0xFF2F, 0x4F}, {0xFF30, 0x50}, {0xFF31, 0x51},
    {0xFF32, 0x52}, {0xFF33, 0x53}, {0xFF34, 0x54}, {0xFF35, 0x55}, {0xFF36, 0x56}, {0xFF37, 0x57},
    {0xFF38, 0x58}, {0xFF39, 0x59}, {0xFF3A, 0x5A}, {0xFF3B, 0x5B}, {0xFF3C, 0x5C}, {0xFF3D, 0x5D},
    {0xFF3E, 0x5E}, {0xFF3F, 0x5F}, {0xFF40, 0x60}, {0xFF41, 0x61}, {0xFF42, 0x62}, {0xFF43, 0x63},
    {0xFF44, 0x64}, {0xFF45, 0x65}, {0xFF46, 0x66}, {0xFF47, 0x67}, {0xFF48, 0x68}, {0xFF49, 0x69},
    {0xFF4A, 0x6A}, {0xFF4B, 0x6B}, {0xFF4C, 0x6C}, {0xFF4D, 0x6D}, {0xFF4E, 0x6E}, {0xFF4F, 0x6F},
    {0xFF50, 0x70}, {0xFF51, 0x71}, {0xFF52, 0x72}, {0xFF53, 0x73}, {0xFF54, 0x74}, {0xFF55, 0x75},
    {0xFF56, 0x76}, {0xFF57, 0x77}, {0xFF58, 0x78}, {0xFF59, 0x79}, {0xFF5A, 0x7A}, {0xFF5B, 0x7B},
    {0xFF5C, 0x7C}, {0xFF5D, 0x7D}, {0xFF5E, 0x7E},
};

char16_t FromAnsi(char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b;
}

char ToAnsi(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == u) return static_cast<char>(0x80 + i);
    size_t lo = 0, hi = sizeof kBestFit / sizeof kBestFit[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kBestFit[mid].unit == u) return static_cast<char>(kBestFit[mid].ansi);
        if (kBestFit[mid].unit < u)
            lo = mid + 1;
        else
            hi = mid;
    }
    return '?';
}

Text FromAnsi(const char* s) {
    Text t;
    for (; *s; ++s) t += FromAnsi(*s);
    return t;
}

// UTF-8 to UTF-16. A broken sequence gives one U+FFFD for the bytes read up
// to and including the one that broke it, except that a byte that cannot
// start a sequence, or a lone continuation byte, gives its own.
Text DecodeUtf8(const unsigned char* s, size_t n) {
    Text out;
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out += c;
            ++i;
            continue;
        }
        int more;
        uint32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < more; ++k) {
            if (j >= n || (s[j] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            if (k == 0 && (s[j] < lo || s[j] > hi)) {
                ++j;
                ok = false;
                break;
            }
            cp = (cp << 6) | (s[j] & 0x3F);
            ++j;
        }
        i = j;
        if (!ok) {
            out += u'\uFFFD';
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

void EncodeUtf8(const Text& in, std::string& out) {
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
}

// A byte-order mark makes the file Unicode; anything else is ANSI, even text
// that looks like UTF-16.
Encoding Decode(const std::string& bytes, Text& text) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    text.clear();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        text = DecodeUtf8(b + 3, n - 3);
        return Encoding::Utf8;
    }
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        bool little = b[0] == 0xFF;
        size_t i = 2;
        for (; i + 1 < n; i += 2)
            text += little ? static_cast<char16_t>(b[i] | (b[i + 1] << 8))
                           : static_cast<char16_t>((b[i] << 8) | b[i + 1]);
        // An odd last byte becomes a unit of its own, in either byte order.
        // Windows (Wine at least) fills the other half of that unit from
        // whatever its buffer held, so only the low half can be matched.
        if (i < n) text += static_cast<char16_t>(b[i]);
        return little ? Encoding::Utf16Le : Encoding::Utf16Be;
    }
    text.reserve(n);
    for (char c : bytes) text += FromAnsi(c);
    return Encoding::Ansi;
}

std::string Encode(const Text& text, Encoding encoding) {
    std::string out;
    switch (encoding) {
    case Encoding::Ansi:
        out.reserve(text.size());
        for (char16_t u : text) out += ToAnsi(u);
        break;
    case Encoding::Utf8:
        out = "\xEF\xBB\xBF";
        EncodeUtf8(text, out);
        break;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        bool little = encoding == Encoding::Utf16Le;
        out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t u : text) {
            char l = static_cast<char>(u & 0xFF), h = static_cast<char>(u >> 8);
            out += little ? l : h;
            out += little ? h : l;
        }
        break;
    }
    }
    return out;
}

// ---- the file as Windows understands it ------------------------------------

using Iter = Text::const_iterator;

void Trim(Iter& begin, Iter& end) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
}

Text Trimmed(const Text& t) {
    Iter b = t.begin(), e = t.end();
    Trim(b, e);
    return Text(b, e);
}

// Names and values the calls write keep their trailing blanks.
Text LeadTrimmed(const Text& t) {
    size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) ++i;
    return t.substr(i);
}

// A name or value as the calls see it: up to the first NUL.
Text UpToNul(Iter begin, Iter end) {
    Iter nul = begin;
    while (nul < end && *nul != 0) ++nul;
    return Text(begin, nul);
}

struct Entry {
    Text key;
    std::optional<Text> value;  // none for a line without '='
    int line = 0;               // where it stood in the file read, 0 for one written since
};

struct Section {
    Text name;
    std::vector<Entry> entries;
    int line = 0;
};

struct Profile {
    Encoding encoding = Encoding::Ansi;
    std::vector<Section> sections;  // [0]: the nameless one before the first header

    Section* find(const Text& name) {
        Text wanted = Trimmed(name);
        for (Section& s : sections)
            if (SameName(s.name, wanted)) return &s;
        return nullptr;
    }
};

std::vector<Entry>::iterator FindEntry(Section& section, const Text& key) {
    Text wanted = Trimmed(key);
    auto it = section.entries.begin();
    while (it != section.entries.end() && !SameName(it->key, wanted)) ++it;
    return it;
}

void ParseLine(Profile& profile, Iter begin, Iter end, int line) {
    Trim(begin, end);
    if (begin == end) return;
    if (*begin == '[') {
        Iter close = end;
        while (close > begin + 1 && close[-1] != ']') --close;
        if (close > begin + 1) {
            Iter nameBegin = begin + 1, nameEnd = close - 1;
            Trim(nameBegin, nameEnd);
            profile.sections.push_back({UpToNul(nameBegin, nameEnd), {}, line});
            return;
        }
    }
    Section& current = profile.sections.back();
    Iter eq = begin;
    while (eq < end && *eq != '=') ++eq;
    if (eq == end) {
        current.entries.push_back({UpToNul(begin, end), std::nullopt, line});
        return;
    }
    Iter keyBegin = begin, keyEnd = eq, valueBegin = eq + 1, valueEnd = end;
    Trim(keyBegin, keyEnd);
    Trim(valueBegin, valueEnd);
    // Windows drops a "=value" line that follows an entry with an empty key.
    if (keyBegin == keyEnd && !current.entries.empty() && current.entries.back().key.empty()) return;
    current.entries.push_back({UpToNul(keyBegin, keyEnd), UpToNul(valueBegin, valueEnd), line});
}

Profile Parse(const std::string& bytes) {
    Profile profile;
    Text text;
    profile.encoding = Decode(bytes, text);
    profile.sections.emplace_back();
    Iter p = text.begin();
    // Line numbers as an editor counts them: CR LF is one line end.
    int line = 1;
    while (p < text.end()) {
        Iter lineEnd = p;
        while (lineEnd < text.end() && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        ParseLine(profile, p, lineEnd, line);
        if (lineEnd < text.end() && *lineEnd == '\r' && lineEnd + 1 < text.end() && lineEnd[1] == '\n') ++lineEnd;
        if (lineEnd < text.end()) ++line;
        p = lineEnd < text.end() ? lineEnd + 1 : lineEnd;
    }
    return profile;
}

std::string Serialize(const Profile& profile) {
    Text text;
    for (const Section& s : profile.sections) {
        if (!s.name.empty()) text += u"[" + s.name + u"]\r\n";
        for (const Entry& e : s.entries) {
            text += e.key;
            if (e.value) text += u"=" + *e.value;
            text += u"\r\n";
        }
    }
    return Encode(text, profile.encoding);
}

// ---- files -----------------------------------------------------------------

enum class Load { Ok, Missing, Failed };

Load ReadWhole(const char* path, std::string& bytes) {
    bytes.clear();
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        struct stat st;
        return ::stat(path, &st) == 0 ? Load::Failed : Load::Missing;
    }
    char chunk[4096];
    size_t got;
    Load result = Load::Ok;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (bytes.size() + got > kMaxFileBytes) {
            result = Load::Failed;
            break;
        }
        bytes.append(chunk, got);
    }
    if (std::ferror(f)) result = Load::Failed;
    std::fclose(f);
    return result;
}

// The Windows read-only mark is a file without write permission here. Checked
// by hand, as a process running as root could write to it regardless.
bool Unwritable(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A delete with no file to delete from succeeds only if the file could have
// been there.
bool FolderExists(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return true;
    std::string folder(path, slash == path ? 1 : static_cast<size_t>(slash - path));
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteWhole(const char* path, const std::string& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Copies a value or default out as the A call does. A value in matching
// single or double quotes loses the opening quote, and the closing one goes
// only when the buffer is at least as long as the text after the opening
// quote: one byte shorter, and the last real character is lost instead.
int CopyOut(const Text& text, char* out, int size) {
    Iter src = text.begin();
    size_t len = text.size();
    bool quoted = len >= 2 && (text[0] == '"' || text[0] == '\'') && text[len - 1] == text[0];
    if (quoted) {
        ++src;
        --len;
    }
    size_t room = static_cast<size_t>(size) - 1;
    size_t n = len < room ? len : room;
    if (quoted && static_cast<size_t>(size) >= len && n > 0) --n;
    for (size_t i = 0; i < n; ++i) out[i] = ToAnsi(src[static_cast<std::ptrdiff_t>(i)]);
    out[n] = '\0';
    return static_cast<int>(n);
}

bool LoadProfile(const char* path, Profile& profile) {
    std::string bytes;
    if (ReadWhole(path, bytes) != Load::Ok) return false;
    profile = Parse(bytes);
    return true;
}

}  // namespace

int ProfileGetString(const char* section, const char* key, const char* def, char* out, int size,
                     const char* path) {
    if (sim::detail::s_profileReadHook) sim::detail::s_profileReadHook(section, key);
    if (!out || size <= 0) return 0;
    Profile profile;
    if (section && key && path && LoadProfile(path, profile)) {
        if (Section* s = profile.find(FromAnsi(section))) {
            auto e = FindEntry(*s, FromAnsi(key));
            if (e != s->entries.end() && e->value) return CopyOut(*e->value, out, size);
        }
    }
    // The default loses its trailing spaces, and only spaces, but never its
    // first character: "   " comes back as " ".
    Text fallback = FromAnsi(def ? def : "");
    while (fallback.size() > 1 && fallback.back() == ' ') fallback.pop_back();
    return CopyOut(fallback, out, size);
}

int ProfileGetSectionNames(char* out, int size, const char* path) {
    if (!out || size <= 0) return 0;
    std::string list;
    Profile profile;
    if (path && LoadProfile(path, profile)) {
        for (size_t i = 1; i < profile.sections.size(); ++i) {
            const Text& name = profile.sections[i].name;
            if (name.empty()) continue;
            for (char16_t u : name) list += ToAnsi(u);
            list += '\0';
        }
    }
    list += '\0';
    // The whole list, its closing NUL included, goes in only with a byte to
    // spare; otherwise it is cut two bytes short of the buffer's end and
    // closed with a single NUL, in the middle of a name if need be.
    size_t room = static_cast<size_t>(size);
    if (room > list.size()) {
        std::memcpy(out, list.data(), list.size());
        return static_cast<int>(list.size() - 1);
    }
    size_t n = room >= 2 ? room - 2 : 0;
    std::memcpy(out, list.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

int ProfileGetSection(const char* section, char* out, int size, const char* path) {
    if (!out || size <= 0) return 0;
    std::string list;
    Profile profile;
    if (section && path && LoadProfile(path, profile)) {
        if (Section* s = profile.find(FromAnsi(section))) {
            for (const Entry& e : s->entries) {
                // Comment lines are entries like any other to the reads of one
                // key, but the section read leaves them out.
                if (!e.key.empty() && e.key[0] == ';') continue;
                for (char16_t u : e.key) list += ToAnsi(u);
                if (e.value) {
                    list += '=';
                    for (char16_t u : *e.value) list += ToAnsi(u);
                }
                list += '\0';
            }
        }
    }
    // An empty section still comes back as two NULs.
    if (list.empty()) list += '\0';
    list += '\0';
    // As with the section names: the whole list only with a byte to spare,
    // otherwise cut two bytes short and closed with two NULs.
    size_t room = static_cast<size_t>(size);
    if (room > list.size()) {
        std::memcpy(out, list.data(), list.size());
        return list.size() == 2 && list[0] == '\0' ? 0 : static_cast<int>(list.size() - 1);
    }
    if (room < 2) {
        out[0] = '\0';
        return 0;
    }
    size_t n = room - 2;
    std::memcpy(out, list.data(), n);
    out[n] = '\0';
    out[n + 1] = '\0';
    return static_cast<int>(n);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* path) {
    if (!section || !key || !path) return false;
    // Windows opens the file for writing before it looks at anything, so even
    // a write that would change nothing fails on a read-only file.
    if (Unwritable(path)) return false;
    std::string bytes;
    Load load = ReadWhole(path, bytes);
    if (load == Load::Failed) return false;
    Profile profile = Parse(bytes);
    Text sectionName = FromAnsi(section), keyName = FromAnsi(key);
    if (!value) {
        // Unlike a read or a write, a delete takes the names exactly as given,
        // blanks and all, and goes on to the later sections of the name when
        // the first one lacks the key.
        for (Section& s : profile.sections) {
            if (!SameName(s.name, sectionName)) continue;
            for (auto e = s.entries.begin(); e != s.entries.end(); ++e) {
                if (!SameName(e->key, keyName)) continue;
                s.entries.erase(e);
                return WriteWhole(path, Serialize(profile));
            }
        }
        return load == Load::Ok || FolderExists(path);
    }
    Section* s = profile.find(sectionName);
    Text v = LeadTrimmed(FromAnsi(value));
    if (!s) {
        profile.sections.push_back({LeadTrimmed(sectionName), {{LeadTrimmed(keyName), v, 0}}, 0});
    } else if (auto e = FindEntry(*s, keyName); e != s->entries.end()) {
        if (e->value && *e->value == v) return true;  // unchanged: the file is left alone
        e->value = v;
    } else {
        s->entries.push_back({LeadTrimmed(keyName), v, 0});
    }
    return WriteWhole(path, Serialize(profile));
}

}  // namespace plat

namespace sim {

bool ProfileLines(const std::string& path, std::vector<ProfileLine>* out) {
    out->clear();
    plat::Profile profile;
    if (!plat::LoadProfile(path.c_str(), profile)) return false;
    auto ansi = [](const plat::Text& t) {
        std::string s;
        for (char16_t u : t) s += plat::ToAnsi(u);
        return s;
    };
    for (size_t i = 0; i < profile.sections.size(); ++i) {
        const plat::Section& s = profile.sections[i];
        const std::string name = ansi(s.name);
        if (i > 0) {
            ProfileLine header;
            header.line = s.line;
            header.header = true;
            header.section = name;
            header.named = true;
            out->push_back(header);
        }
        for (const plat::Entry& e : s.entries) {
            ProfileLine l;
            l.line = e.line;
            l.section = name;
            l.named = i > 0;
            l.key = ansi(e.key);
            l.hasValue = e.value.has_value();
            if (e.value) l.value = ansi(*e.value);
            out->push_back(l);
        }
    }
    return true;
}

}  // namespace sim
