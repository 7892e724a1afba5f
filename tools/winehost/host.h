/*
 * Shared by the Wine host's two programs: corvane-winehost.exe (the module's
 * binding, start-up and shut-down) and corvane-devhost.exe (the module on
 * virtual HID devices): the build's names and layouts, the host state, and
 * the helpers both use.
 */
#ifndef CORVANE_WINEHOST_HOST_H
#define CORVANE_WINEHOST_HOST_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

#ifdef _WIN64
#define CALL
#define PTR_BYTES 8
#define DRIVER_NAME "Corvane64"
#define BANNER_PREFIX "********* Corvane64, Version 5.143"
#define SYM_STARTER "MyStarter"
#define SYM_ENDER "MyEnder"
#define SYM_CHAINER "MyChainer"
#define PROBED_NAME "Tethra5.DLL"
#define STANDIN_FULL "Tethra5.DLL"
#define STANDIN_NOGETADDR "Tethra5-nogetaddr.DLL"
#define STANDIN_REGISTER "Tethra7-register.DLL"
#define LINKAGE_LAST_BYTES 4
#define RECORD_VERSION_AT 144
#define RECORD_FN_AT 156
#else
#define CALL __stdcall
#define PTR_BYTES 4
#define DRIVER_NAME "Corvane"
#define BANNER_PREFIX "********* Corvane, Version 1.49"
#define SYM_STARTER "_MyStarter@4"
#define SYM_ENDER "_MyEnder@0"
#define SYM_CHAINER "_MyChainer@4"
#define PROBED_NAME "Tethra4.DLL"
#define STANDIN_FULL "Tethra4.DLL"
#define STANDIN_NOGETADDR "Tethra4-nogetaddr.DLL"
#define LINKAGE_LAST_BYTES PTR_BYTES
#define RECORD_VERSION_AT 88
#define RECORD_FN_AT 96
#endif

#define BANNER_SUFFIX " *********\r\n"
#define CLOSED_LINE "********* " DRIVER_NAME " Log file closed *********\r\n"
#define UNKNOWN_MENU_TEXT ": Unknown menu call received!\r\n"

#define LINKAGE_SIZE (4 + 2 * PTR_BYTES + 4 + 4 + 4 + LINKAGE_LAST_BYTES)
#define IMPORT_ENTRY_SIZE (4 + PTR_BYTES)
#define READY_OFFSET 0x3364u

/* The driver's timers run every 2000 ms; waiting for an absence covers one
 * period plus margin, waiting for a presence allows two periods. */
#define TIMER_ABSENCE_MS 2600
#define TIMER_PRESENCE_MS 6000

typedef void(CALL *starter_fn)(HWND);
typedef void(CALL *ender_fn)(void);
typedef void(CALL *chainer_fn)(int);
typedef void(CALL *menu_fn)(int);
typedef void (*linkage_fn)(void);
typedef int(CALL *register_fn)(const char *);

typedef struct Host {
    char dll_src[MAX_PATH];
    char standin_dir[MAX_PATH];
    char work[MAX_PATH];
    char sim_dir[MAX_PATH];
    char dll_path[MAX_PATH];
    char log_path[MAX_PATH];
    HWND main_wnd;

    HMODULE drv;
    starter_fn starter;
    ender_fn ender;
    chainer_fn chainer;
    unsigned char *linkage;
    unsigned char *imports;

    HMODULE si;
    standin_entry_count_fn entry_count;
    standin_get_entry_fn get_entry;
    standin_total_fn total;
    standin_dropped_fn dropped;
    standin_set_state_fn set_state;
    standin_set_register_result_fn set_register_result;
    standin_live_blocks_fn live_blocks;
    standin_bad_frees_fn bad_frees;
} Host;

typedef struct Case {
    const char *name;
    int (*run)(Host *);
} Case;

extern const char *g_case;

/* The cases on virtual HID devices, in corvane-devhost.exe (devices.c). */
extern const Case k_device_cases[];
extern const size_t k_device_case_count;
void devices_init(void);

/* Prints "ok <case>: ..." or "FAIL <case>: ..."; returns cond. */
int check(int cond, const char *fmt, ...);
/* Prints "# <case>: ...". */
void note(const char *fmt, ...);
int join(char *out, size_t size, const char *dir, const char *name);
char *read_file(const char *path, size_t *len_out);
/* Pumps the thread's messages until pred holds or ms have passed. */
int pump_until(int (*pred)(Host *, const void *), Host *h, const void *arg, DWORD ms);
int load_driver(Host *h);
int load_standin(Host *h, const char *file, const char *as_name);
char *check_closed_log(Host *h);
void check_allocations(Host *h);

#endif
