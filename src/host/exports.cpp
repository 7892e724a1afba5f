// The exported symbols the simulator host and the interface module bind to.
// The 32-bit Windows build exports the entry points stdcall-decorated
// ("_MyStarter@4" ...) through the module definition file beside this one.
#include "host/entry.h"

#if defined(_WIN32)
#define CORV_EXPORT __declspec(dllexport)
#else
#define CORV_EXPORT __attribute__((visibility("default")))
#endif
// The 32-bit entry points are named by the .def file alone, so that only the
// decorated names are exported.
#if defined(_WIN32) && !defined(_WIN64)
#define CORV_EXPORT_FN
#else
#define CORV_EXPORT_FN CORV_EXPORT
#endif

extern "C" {

CORV_EXPORT corv::LinkageRecord Linkage = {
    0x515B, corv::ModuleInit, corv::ModuleDeinit, 0, 0, 0x0900, 0,
};

CORV_EXPORT corv::ImportEntry ImportTable[corv::kImportEntries] = {
    {1, nullptr}, {2, nullptr}, {4, nullptr}, {0x505A, nullptr}, {0x0F, nullptr}, {0x521F, nullptr}, {0, nullptr},
};

// No exception may cross into the host: the core is built without them.
CORV_EXPORT_FN void CORV_CALL MyStarter(void* window) { corv::StarterEntry(window); }
CORV_EXPORT_FN void CORV_CALL MyEnder() { corv::EnderEntry(); }
CORV_EXPORT_FN void CORV_CALL MyChainer(int flag) { corv::ChainerEntry(flag); }

}  // extern "C"

namespace corv {
LinkageRecord& LinkageData() { return Linkage; }
ImportEntry* ImportTableData() { return ImportTable; }
}  // namespace corv
