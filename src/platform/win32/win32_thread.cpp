// The thread calls of platform.h on the Windows API.
#include <windows.h>

#include "platform/platform.h"

namespace plat {

namespace {

// What the new thread needs to call the portable body. It lives on the
// process heap because ThreadStart returns before the thread has necessarily
// run; the thread takes its copy and frees the block itself, so nothing is
// left behind however long either side takes.
struct StartBlock {
    ThreadBody body;
    void* arg;
};

DWORD WINAPI Trampoline(LPVOID param) {
    StartBlock* block = static_cast<StartBlock*>(param);
    const ThreadBody body = block->body;
    void* const arg = block->arg;
    HeapFree(GetProcessHeap(), 0, block);
    body(arg);
    return 0;
}

}  // namespace

ThreadHandle ThreadStart(ThreadBody body, void* arg) {
    if (body == nullptr) return nullptr;
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(StartBlock));
    if (memory == nullptr) return nullptr;
    StartBlock* block = static_cast<StartBlock*>(memory);
    block->body = body;
    block->arg = arg;
    DWORD id = 0;  // Windows 9x refused a null id pointer; harmless to pass one.
    HANDLE thread = CreateThread(nullptr, 0, Trampoline, block, 0, &id);
    if (thread == nullptr) {
        // The thread never existed, so the block is still ours.
        HeapFree(GetProcessHeap(), 0, block);
        return nullptr;
    }
    return thread;
}

void ThreadRaisePriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

bool ThreadJoin(ThreadHandle thread, uint32_t timeoutMs) {
    if (thread == nullptr) return true;
    return WaitForSingleObject(static_cast<HANDLE>(thread), timeoutMs) == WAIT_OBJECT_0;
}

void ThreadClose(ThreadHandle thread) {
    if (thread != nullptr) CloseHandle(static_cast<HANDLE>(thread));
}

}  // namespace plat
