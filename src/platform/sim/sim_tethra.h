// A stand-in for the interface module Tethra: a 64 KiB state area, a journal
// of every call the driver makes, direct pointers with honest lengths, and
// allocation accounting.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tethra_abi.h"

namespace sim {

struct TethraCall {
    enum Kind { Read, Write, Send, Menu, Alloc, Free, Addr, Register };
    explicit TethraCall(Kind k) : kind(k) {}
    Kind kind;
    uint32_t offset = 0;  // state offset; control number for Send
    uint32_t count = 0;   // byte count; parameter for Send
    uint32_t flag = 0;    // Send flag; menu value
    std::vector<uint8_t> bytes;  // bytes written
    std::string text;            // menu text, registered name
};

struct TethraOptions {
    std::string moduleName = "Tethra5.DLL";
    bool decorated = false;       // export the 32-bit stdcall-decorated names
    bool registerDll = false;     // export RegisterDLL (out-of-simulator variant)
    std::string missing;          // one of the seven operations left out, by plain name
    // GetAddr at these offsets reports at most this many bytes available, as
    // a module that grants only part of a block does.
    std::vector<std::pair<uint32_t, uint32_t>> grants;
    // MyAllocMem refuses a request for 0 bytes, as an allocator may.
    bool refuseEmptyAlloc = false;
};

constexpr uint32_t kStateSize = 0x10000;

// Loads the stand-in as a module of the simulated process (fresh state).
void InstallTethra(const TethraOptions& options);
void RemoveTethra();

uint8_t* TethraState();
void SetState(uint32_t offset, const void* bytes, uint32_t count);

std::vector<TethraCall> TethraJournal();
// How many calls the journal holds, without copying it.
size_t TethraJournalSize();
void ClearTethraJournal();
std::vector<TethraCall> TethraCalls(TethraCall::Kind kind);

// Called after every state write (from the writing thread), e.g. to play a
// simulator that reacts inside the call. Empty to remove.
void SetWriteHook(std::function<void(uint32_t offset)> hook);

// What RegisterDLL answers (default 1).
void SetRegisterResult(int result);

// The last menu callback the driver handed over, or null.
corv::MenuCallbackFn TethraMenuCallback();

// Blocks handed out by MyAllocMem and not yet freed.
int TethraLiveBlocks();

}  // namespace sim
