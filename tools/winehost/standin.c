/*
 * Stand-in for the Tethra interface module, used by the Wine host to drive
 * the real Corvane DLL. It keeps a 64 KiB state area, answers the driver's
 * calls from it and journals every call so the host can check what the
 * driver did.
 *
 * Build switches:
 *   STANDIN_NO_GETADDR     leave GetAddr out, to see the driver refuse to start
 *   STANDIN_WITH_REGISTER  export RegisterDLL (the out-of-simulator variant)
 *
 * On 64-bit the exports come from dllexport; the 32-bit build takes its
 * exact decorated names ("_ExGenSendEvent@12", ...) from a .def file, which
 * is the only way to get the leading underscore out of mingw's linker.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "standin.h"

#ifdef _WIN64
#define CALL
#define IFACE_EXPORT __declspec(dllexport)
#define QUERY_EXPORT __declspec(dllexport)
#else
/* With __stdcall the callee pops its arguments, and the decorated name carries their size: three
   4-byte arguments give the 12 in "_ExGenSendEvent@12". The query functions omit CALL and stay
   cdecl. */
#define CALL __stdcall
#define IFACE_EXPORT
#define QUERY_EXPORT
#endif

/* The journal does not wrap: the first 4096 calls are kept and later ones only counted. */
#define JOURNAL_CAP 4096
/* Limits the blocks live at one time, not the allocations made, since MyFree empties a slot for
   reuse. */
#define BLOCK_CAP 1024

/* Guards all the statics below. SRW locks are not recursive, so a helper called with the lock held
   must not take it again. */
static SRWLOCK g_lock = SRWLOCK_INIT;
static unsigned char g_state[STANDIN_STATE_SIZE];
static StandinEntry g_journal[JOURNAL_CAP];
/* Only grows, so an index the host has already read keeps naming the same entry. */
static int g_journal_len;
static int g_dropped;
static long g_totals[SI_KIND_END];
static void *g_blocks[BLOCK_CAP];
static int g_live_blocks;
static int g_bad_frees;
static int g_register_result = 1;

/* Caller holds the lock. Totals keep counting after the journal is full so
 * that "this never happened" stays checkable however chatty the driver is. */
static StandinEntry *journal_add(int kind)
{
    if (kind > 0 && kind < SI_KIND_END)
        g_totals[kind]++;
    if (g_journal_len >= JOURNAL_CAP) {
        g_dropped++;
        return NULL;
    }
    StandinEntry *e = &g_journal[g_journal_len++];
    /* Callers fill in just the fields their kind uses; the rest have to read as zero. */
    memset(e, 0, sizeof *e);
    e->kind = kind;
    e->thread = GetCurrentThreadId();
    return e;
}

/* dst must hold STANDIN_TEXT_BYTES. Longer text is cut to 63 characters plus the terminator, and a
   null src gives an empty string. */
static void copy_text(char *dst, const char *src)
{
    if (!src) {
        dst[0] = '\0';
        return;
    }
    size_t n = strnlen(src, STANDIN_TEXT_BYTES - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

static int in_range(uint32_t offset, uint32_t count)
{
    /* Subtracting avoids the wrap that offset + count could suffer in 32 bits. At offset 65530 a
       count of 6 passes and 7 fails; offset 65536 passes only with a count of 0. */
    return offset <= STANDIN_STATE_SIZE && count <= STANDIN_STATE_SIZE - offset;
}

IFACE_EXPORT int CALL ExGenSendEvent(uint32_t control, int32_t parameter, uint32_t flag)
{
    AcquireSRWLockExclusive(&g_lock);
    StandinEntry *e = journal_add(SI_SEND);
    if (e) {
        e->a = control;
        /* A negative parameter keeps its bit pattern, so -1 is journalled as 0xFFFFFFFF. */
        e->b = (uint32_t)parameter;
        e->c = flag;
    }
    ReleaseSRWLockExclusive(&g_lock);
    return 1;
}

IFACE_EXPORT int CALL ExGenReadStateData(uint32_t offset, uint32_t count, void *buffer)
{
    /* A null buffer is accepted only when there is nothing to copy. */
    int ok = in_range(offset, count) && (buffer || count == 0);
    AcquireSRWLockExclusive(&g_lock);
    if (ok && count)
        memcpy(buffer, g_state + offset, count);
    /* Refused reads are journalled too, with c = 0 and no data. Copying and journalling under one
       lock keeps the recorded bytes equal to those handed back. */
    StandinEntry *e = journal_add(SI_READ);
    if (e) {
        e->a = offset;
        e->b = count;
        e->c = (uint32_t)ok;
        if (ok)
            memcpy(e->data, g_state + offset, count < STANDIN_DATA_BYTES ? count : STANDIN_DATA_BYTES);
    }
    ReleaseSRWLockExclusive(&g_lock);
    return ok;
}

IFACE_EXPORT int CALL ExGenWriteStateData(uint32_t offset, uint32_t count, const void *buffer)
{
    int ok = in_range(offset, count) && (buffer || count == 0);
    AcquireSRWLockExclusive(&g_lock);
    if (ok && count)
        memcpy(g_state + offset, buffer, count);
    StandinEntry *e = journal_add(SI_WRITE);
    if (e) {
        e->a = offset;
        e->b = count;
        e->c = (uint32_t)ok;
        /* count is tested again because a zero-length write may come with a null buffer. */
        if (ok && count)
            memcpy(e->data, buffer, count < STANDIN_DATA_BYTES ? count : STANDIN_DATA_BYTES);
    }
    ReleaseSRWLockExclusive(&g_lock);
    return ok;
}

IFACE_EXPORT int CALL ExGenAddMenu(void(CALL *callback)(int item), const char *text, int value)
{
    AcquireSRWLockExclusive(&g_lock);
    StandinEntry *e = journal_add(SI_MENU);
    if (e) {
        e->c = (uint32_t)value;
        /* The callback is only recorded; the host can take it from the entry and call it. */
        e->ptr = (const void *)callback;
        copy_text(e->text, text);
    }
    ReleaseSRWLockExclusive(&g_lock);
    return 1;
}

IFACE_EXPORT int CALL MyAllocMem(uint32_t size, void **block)
{
    if (!block)
        return 0;
    /* A zero size is raised to one byte for the heap, while the journal keeps the size that was
       asked for. */
    void *p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1);
    AcquireSRWLockExclusive(&g_lock);
    int slot = -1;
    /* When the heap gave nothing the search is skipped, and the failed call is journalled with a
       null ptr. */
    for (int i = 0; p && i < BLOCK_CAP; i++) {
        if (!g_blocks[i]) {
            slot = i;
            break;
        }
    }
    if (slot < 0 && p) {
        /* Accounting is full; refuse rather than lose track of a block. */
        HeapFree(GetProcessHeap(), 0, p);
        p = NULL;
    }
    if (p) {
        g_blocks[slot] = p;
        g_live_blocks++;
    }
    StandinEntry *e = journal_add(SI_ALLOC);
    if (e) {
        e->a = size;
        e->ptr = p;
    }
    ReleaseSRWLockExclusive(&g_lock);
    *block = p;
    return p != NULL;
}

IFACE_EXPORT int CALL MyFree(void **block)
{
    if (!block)
        return 0;
    void *p = *block;
    int known = 0;
    AcquireSRWLockExclusive(&g_lock);
    /* A null pointer skips the search and so counts as a bad free. */
    for (int i = 0; p && i < BLOCK_CAP; i++) {
        if (g_blocks[i] == p) {
            /* The slot is emptied before HeapFree runs. Otherwise the heap could give the same
               address to another thread while the table still listed it. */
            g_blocks[i] = NULL;
            g_live_blocks--;
            known = 1;
            break;
        }
    }
    if (!known)
        g_bad_frees++;
    StandinEntry *e = journal_add(SI_FREE);
    if (e) {
        e->ptr = p;
        e->c = (uint32_t)known;
    }
    ReleaseSRWLockExclusive(&g_lock);
    /* An unknown pointer does not reach HeapFree, and the caller's variable is left as it was. */
    if (known) {
        HeapFree(GetProcessHeap(), 0, p);
        *block = NULL;
    }
    return known;
}

#ifndef STANDIN_NO_GETADDR
/* length is in and out: bytes wanted, then bytes available. At offset 65526 with 20 wanted, room
   is 10 and *length becomes 10. An offset past the area returns NULL and sets *length to 0. */
IFACE_EXPORT const void *CALL GetAddr(uint32_t offset, uint32_t *length)
{
    uint32_t wanted = length ? *length : 0;
    uint32_t avail = 0;
    const void *p = NULL;
    if (offset < STANDIN_STATE_SIZE) {
        uint32_t room = STANDIN_STATE_SIZE - offset;
        avail = wanted < room ? wanted : room;
        /* This points into the live state, so reads made through it take no lock and leave no
           journal entry. */
        p = g_state + offset;
    }
    if (length)
        *length = avail;
    AcquireSRWLockExclusive(&g_lock);
    StandinEntry *e = journal_add(SI_GETADDR);
    if (e) {
        e->a = offset;
        e->b = wanted;
        e->c = avail;
        e->ptr = p;
    }
    ReleaseSRWLockExclusive(&g_lock);
    return p;
}
#endif

#ifdef STANDIN_WITH_REGISTER
IFACE_EXPORT int CALL RegisterDLL(const char *moduleName)
{
    AcquireSRWLockExclusive(&g_lock);
    /* Read once under the lock, so the journalled result is the one returned. */
    int result = g_register_result;
    StandinEntry *e = journal_add(SI_REGISTER);
    if (e) {
        e->c = (uint32_t)result;
        copy_text(e->text, moduleName);
    }
    ReleaseSRWLockExclusive(&g_lock);
    return result;
}
#endif

/* ---- queries for the host ---- */

QUERY_EXPORT int standin_entry_count(void)
{
    AcquireSRWLockShared(&g_lock);
    int n = g_journal_len;
    ReleaseSRWLockShared(&g_lock);
    return n;
}

/* Copies the entry out under the lock. A bad index returns 0 and leaves *out untouched. */
QUERY_EXPORT int standin_get_entry(int index, StandinEntry *out)
{
    int ok = 0;
    AcquireSRWLockShared(&g_lock);
    if (out && index >= 0 && index < g_journal_len) {
        *out = g_journal[index];
        ok = 1;
    }
    ReleaseSRWLockShared(&g_lock);
    return ok;
}

/* Includes calls the journal had no room for; an unknown kind gives 0. */
QUERY_EXPORT long standin_total(int kind)
{
    long n = 0;
    AcquireSRWLockShared(&g_lock);
    if (kind > 0 && kind < SI_KIND_END)
        n = g_totals[kind];
    ReleaseSRWLockShared(&g_lock);
    return n;
}

/* Zero means the journal holds every call made so far. */
QUERY_EXPORT int standin_dropped(void)
{
    AcquireSRWLockShared(&g_lock);
    int n = g_dropped;
    ReleaseSRWLockShared(&g_lock);
    return n;
}

/* Changes the state without a journal entry, so the journal shows only calls made through the
   interface. A range that does not fit is ignored whole, with no report to the host. */
QUERY_EXPORT void standin_set_state(uint32_t offset, const void *bytes, uint32_t count)
{
    if (!bytes || !in_range(offset, count))
        return;
    AcquireSRWLockExclusive(&g_lock);
    memcpy(g_state + offset, bytes, count);
    ReleaseSRWLockExclusive(&g_lock);
}

QUERY_EXPORT void standin_set_register_result(int result)
{
    AcquireSRWLockExclusive(&g_lock);
    g_register_result = result;
    ReleaseSRWLockExclusive(&g_lock);
}

/* Blocks handed out by MyAllocMem and not yet returned through MyFree. */
QUERY_EXPORT int standin_live_blocks(void)
{
    AcquireSRWLockShared(&g_lock);
    int n = g_live_blocks;
    ReleaseSRWLockShared(&g_lock);
    return n;
}

QUERY_EXPORT int standin_bad_frees(void)
{
    AcquireSRWLockShared(&g_lock);
    int n = g_bad_frees;
    ReleaseSRWLockShared(&g_lock);
    return n;
}
