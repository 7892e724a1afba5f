// The private-profile calls of platform.h: straight to the Windows API, which
// is what the simulation copies.
#include <windows.h>

#include "platform/platform.h"

namespace plat {

// A negative size would turn into a huge DWORD; read it as "no room".
static DWORD Room(int size) { return size > 0 ? static_cast<DWORD>(size) : 0; }

int ProfileGetString(const char* section, const char* key, const char* def, char* out, int size,
                     const char* path) {
    return static_cast<int>(GetPrivateProfileStringA(section, key, def, out, Room(size), path));
}

int ProfileGetSectionNames(char* out, int size, const char* path) {
    return static_cast<int>(GetPrivateProfileSectionNamesA(out, Room(size), path));
}

int ProfileGetSection(const char* section, char* out, int size, const char* path) {
    return static_cast<int>(GetPrivateProfileSectionA(section, out, Room(size), path));
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* path) {
    return WritePrivateProfileStringA(section, key, value, path) != FALSE;
}

}  // namespace plat
