// File attributes on the simulation. Linux files have no archive bit, so the
// simulation keeps one for them the way Windows does: a file that nobody has
// set attributes on, or whose content changed since they were last set,
// shows the archive bit; setting the attributes remembers the content they
// were set on. A file without write permission shows the read-only bit.
// Bits SetFileAttributes cannot change (compressed, encrypted) stay with the
// file whatever is set, and normal is shown only when no other bit is.
//
// Works without allocating (open/read into a stack chunk, fixed records), as
// the driver may ask from inside a frame.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_clock.h"

namespace plat {
namespace {

constexpr int kRecords = 16;
constexpr size_t kPathBytes = 512;

// What a file held when its attributes were set: its size and a hash of its
// bytes.
struct Signature {
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const Signature& o) const { return size == o.size && hash == o.hash; }
};

struct Record {
    bool used = false;
    char path[kPathBytes] = {};
    uint32_t attributes = 0;  // the settable bits, as last set
    uint32_t fixed = 0;       // the bits the file system keeps (compressed, encrypted)
    Signature signature;
    uint64_t age = 0;  // for replacing the oldest record when all are used
};

struct Files {
    std::mutex mutex;
    Record records[kRecords];
    uint64_t clock = 0;
};

Files& F() {
    static Files files;
    return files;
}

bool SignatureOf(const char* path, Signature* out) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    uint64_t size = 0;
    unsigned char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < got; ++i) hash = (hash ^ chunk[i]) * 1099511628211ull;
        size += static_cast<uint64_t>(got);
    }
    ::close(fd);
    if (got < 0) return false;
    *out = Signature{size, hash};
    return true;
}

Record* Find(const char* path) {
    for (Record& r : F().records)
        if (r.used && std::strcmp(r.path, path) == 0) return &r;
    return nullptr;
}

// The record of path, a new one (replacing the oldest when all are used)
// when it has none. Under the lock.
Record* FindOrAdd(const char* path) {
    Files& f = F();
    if (Record* r = Find(path)) return r;
    Record* r = &f.records[0];
    for (Record& c : f.records) {
        if (!c.used) {
            r = &c;
            break;
        }
        if (c.age < r->age) r = &c;
    }
    *r = Record{};
    r->used = true;
    std::snprintf(r->path, sizeof r->path, "%s", path);
    return r;
}

}  // namespace

uint32_t FileAttributes(const char* path) {
    if (!path) return kInvalidFileAttributes;
    struct stat st;
    if (::stat(path, &st) != 0) {
        // A deleted file's attributes go with it; a new file starts afresh.
        std::lock_guard<std::mutex> g(F().mutex);
        if (Record* r = Find(path)) *r = Record{};
        return kInvalidFileAttributes;
    }
    if (!S_ISREG(st.st_mode)) return 0x10;  // FILE_ATTRIBUTE_DIRECTORY (or something that is no file)
    Signature now;
    if (!SignatureOf(path, &now)) return kInvalidFileAttributes;

    std::lock_guard<std::mutex> g(F().mutex);
    uint32_t attributes = kFileAttributeArchive;  // never set: as saved
    if (const Record* r = Find(path)) {
        attributes = r->attributes | r->fixed;
        if (!(r->signature == now)) attributes |= kFileAttributeArchive;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kFileAttributeReadOnly;
    attributes &= ~kFileAttributeNormal;
    return attributes == 0 ? kFileAttributeNormal : attributes;
}

bool FileSetAttributes(const char* path, uint32_t attributes) {
    if (!path || std::strlen(path) >= kPathBytes) return false;
    Signature now;
    if (!SignatureOf(path, &now)) return false;
    // Only the settable bits are taken; normal stands for none of them.
    attributes &= kFileAttributesSettable & ~kFileAttributeNormal;

    Files& f = F();
    std::lock_guard<std::mutex> g(f.mutex);
    Record* r = FindOrAdd(path);
    r->attributes = attributes;
    r->signature = now;
    r->age = ++f.clock;
    return true;
}

}  // namespace plat

namespace sim {

bool MarkFileAttributes(const std::string& path, uint32_t bits) {
    if (path.size() >= plat::kPathBytes) return false;
    plat::Signature now;
    if (!plat::SignatureOf(path.c_str(), &now)) return false;
    plat::Files& f = plat::F();
    std::lock_guard<std::mutex> g(f.mutex);
    const bool known = plat::Find(path.c_str()) != nullptr;
    plat::Record* r = plat::FindOrAdd(path.c_str());
    if (!known) {
        // As it was: nobody has set its attributes, so it shows as saved.
        r->attributes = plat::kFileAttributeArchive;
        r->signature = now;
    }
    r->attributes |= bits & plat::kFileAttributesSettable & ~plat::kFileAttributeNormal;
    r->fixed |= bits & ~plat::kFileAttributesSettable;
    r->age = ++f.clock;
    return true;
}

}  // namespace sim

namespace sim::detail {

void ResetFileAttributes() {
    plat::Files& f = plat::F();
    std::lock_guard<std::mutex> g(f.mutex);
    for (plat::Record& r : f.records) r = plat::Record{};
    f.clock = 0;
}

}  // namespace sim::detail
