// The driver's binding to the interface module Tethra: the seven operations
// every subsystem uses to reach the simulator, plus RegisterDLL of the
// out-of-simulator variant. Results of reads, writes and sends are never
// tested; only the look-up and RegisterDLL's answer matter.
#pragma once

#include <cstdint>

#include "platform/tethra_abi.h"

namespace corv {

struct TethraOps {
    ExGenSendEventFn sendEvent;
    ExGenReadStateDataFn readStateData;
    ExGenWriteStateDataFn writeStateData;
    ExGenAddMenuFn addMenu;
    MyAllocMemFn allocMem;
    MyFreeFn free;
    GetAddrFn getAddr;
    RegisterDLLFn registerDll;  // out-of-simulator interface module only
};

extern TethraOps g_tethra;

// Probes for the interface module and resolves its operations. Returns true
// when a module was found. Operations found overwrite earlier ones; when no
// module is found, earlier values stay.
bool BindTethra();

// Counts the bindings made: a direct pointer taken under one binding is
// asked for again under the next, whose module may be another.
extern uint32_t g_tethraBindings;

// True when all seven operations are known.
bool TethraBound();

// Thin call-throughs for the rest of the driver; each is a no-op when the
// operation is not bound.
void ExGenReadStateData(uint32_t offset, uint32_t count, void* buffer);
void ExGenWriteStateData(uint32_t offset, uint32_t count, const void* buffer);
void ExGenSendEvent(uint32_t control, int32_t parameter, uint32_t flag);
void ExGenAddMenu(MenuCallbackFn callback, const char* text, int value);
// Returns a cleared block of size bytes, or null.
void* TethraAlloc(uint32_t size);
void TethraFree(void* block);
// Direct read pointer for count bytes at offset, or null when fewer are
// available.
const void* GetAddr(uint32_t offset, uint32_t count);
// Direct read pointer for up to wanted bytes at offset, with *available set
// to the bytes the module grants (at most wanted); null when it grants none.
const void* GetAddrUpTo(uint32_t offset, uint32_t wanted, uint32_t* available);

}  // namespace corv
