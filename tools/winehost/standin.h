/*
 * Shared between the stand-in interface module and the Wine host: the
 * journal record the stand-in keeps of every call the driver makes, and the
 * names of the query functions the host resolves with GetProcAddress.
 *
 * Host and stand-in are always built for the same bitness, so the record
 * layout needs no packing tricks.
 */
#ifndef CORVANE_WINEHOST_STANDIN_H
#define CORVANE_WINEHOST_STANDIN_H

#include <stdint.h>

#define STANDIN_STATE_SIZE 65536u
#define STANDIN_DATA_BYTES 16
#define STANDIN_TEXT_BYTES 64

enum StandinKind {
    SI_READ = 1,   /* ExGenReadStateData: a=offset b=count, data=bytes handed back */
    SI_WRITE,      /* ExGenWriteStateData: a=offset b=count, data=bytes written */
    SI_SEND,       /* ExGenSendEvent: a=control b=parameter c=flag */
    SI_MENU,       /* ExGenAddMenu: text, c=value, ptr=callback */
    SI_REGISTER,   /* RegisterDLL: text, c=result returned */
    SI_ALLOC,      /* MyAllocMem: a=size, ptr=block */
    SI_FREE,       /* MyFree: ptr=block, c=1 if the block was known */
    SI_GETADDR,    /* GetAddr: a=offset b=wanted c=available */
    SI_KIND_END
};

typedef struct StandinEntry {
    int kind;
    uint32_t a;
    uint32_t b;
    uint32_t c;
    uint32_t thread;                 /* caller's thread id */
    const void *ptr;
    unsigned char data[STANDIN_DATA_BYTES];
    char text[STANDIN_TEXT_BYTES];
} StandinEntry;

/* Query functions exported by the stand-in (cdecl, undecorated names). */
typedef int (*standin_entry_count_fn)(void);
typedef int (*standin_get_entry_fn)(int index, StandinEntry *out);
typedef long (*standin_total_fn)(int kind);
typedef int (*standin_dropped_fn)(void);
typedef void (*standin_set_state_fn)(uint32_t offset, const void *bytes, uint32_t count);
typedef void (*standin_set_register_result_fn)(int result);
typedef int (*standin_live_blocks_fn)(void);
typedef int (*standin_bad_frees_fn)(void);

#endif
