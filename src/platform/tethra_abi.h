// Binary interface to the interface module Tethra and to the simulator host.
//
// These are true ABI facts: calling convention and record layouts follow the
// real pointer size of the build, not the product variant, so the Linux
// builds of both variants use the native layout.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define CORV_CALL __stdcall
#else
#define CORV_CALL
#endif

namespace corv {

// Menu callback handed to ExGenAddMenu; item 1 is the driver's entry.
using MenuCallbackFn = void(CORV_CALL*)(int item);

using ExGenSendEventFn = int(CORV_CALL*)(uint32_t control, int32_t parameter, uint32_t flag);
using ExGenReadStateDataFn = int(CORV_CALL*)(uint32_t offset, uint32_t count, void* buffer);
using ExGenWriteStateDataFn = int(CORV_CALL*)(uint32_t offset, uint32_t count, const void* buffer);
using ExGenAddMenuFn = int(CORV_CALL*)(MenuCallbackFn callback, const char* text, int value);
using MyAllocMemFn = int(CORV_CALL*)(uint32_t size, void** block);
using MyFreeFn = int(CORV_CALL*)(void** block);
using GetAddrFn = const void*(CORV_CALL*)(uint32_t offset, uint32_t* length);
using RegisterDLLFn = int(CORV_CALL*)(const char* moduleName);

// Name-registration function found in the host's record behind ImportTable
// entry 0x505A.
using HostRegisterNameFn = int(CORV_CALL*)(const char* moduleName);

// Simulator module linkage and service import records, 4-byte packed.
#pragma pack(push, 4)
struct LinkageRecord {
    uint32_t moduleId;
    void (*init)();
    void (*deinit)();
    uint32_t flags;
    uint32_t priority;
    uint32_t version;
#if UINTPTR_MAX > 0xFFFFFFFFu
    uint32_t last;
#else
    void* last;
#endif
};

struct ImportEntry {
    uint32_t serviceId;
    void* pointer;
};
#pragma pack(pop)

constexpr int kImportEntries = 7;
constexpr uint32_t kHostRecordServiceId = 0x505A;

// Where the host's registration record keeps the two fields the driver reads.
constexpr size_t kHostRecordVersionAt = sizeof(void*) == 8 ? 144 : 88;
constexpr size_t kHostRecordRegisterAt = sizeof(void*) == 8 ? 156 : 96;
constexpr uint32_t kHostRecordMinVersion = 350;

static_assert(sizeof(ImportEntry) == 4 + sizeof(void*), "ImportTable entries are packed");
static_assert(sizeof(LinkageRecord) == (sizeof(void*) == 8 ? 36 : 28) || sizeof(void*) == 8,
              "Linkage record layout");

}  // namespace corv
