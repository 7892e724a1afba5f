/*
 * corvane-winehost: plays the simulator's part for the real Corvane DLL under
 * Wine. It copies the driver into a fresh temporary folder (so its log lands
 * there), loads a stand-in interface module under the file name the driver
 * probes for, runs one case and prints "ok ..." / "FAIL ..." per check.
 *
 *   corvane-winehost.exe <driver dll> <stand-in folder> <case>
 *
 * One case per process: the driver keeps per-process state, so mixing cases
 * in one process would make each depend on the ones before it.
 */
#include "host.h"

const char *g_case = "";
static int g_checks;
static int g_failures;

int check(int cond, const char *fmt, ...)
{
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    g_checks++;
    if (!cond)
        g_failures++;
    printf("%s %s: %s\n", cond ? "ok" : "FAIL", g_case, msg);
    fflush(stdout);
    return cond;
}

void note(const char *fmt, ...)
{
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    printf("# %s: %s\n", g_case, msg);
    fflush(stdout);
}

/* A crash anywhere in the driver must show up as a failure, not as a hang in
 * Wine's debugger or an exit code nobody reads. */
static LONG WINAPI on_crash(EXCEPTION_POINTERS *info)
{
    const EXCEPTION_RECORD *r = info ? info->ExceptionRecord : NULL;
    printf("FAIL %s: crashed with exception 0x%08lx at %p\n", g_case,
           r ? (unsigned long)r->ExceptionCode : 0ul, r ? r->ExceptionAddress : NULL);
    fflush(stdout);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* Wine, like Windows, swallows faults raised inside timer callbacks during
 * DispatchMessage, so a driver crash in its timer would go unseen. A fault
 * whose address lies inside the driver's image is a driver bug either way;
 * report it on first sight. C++ exceptions and Wine's own probing elsewhere
 * are left alone. */
static uintptr_t g_drv_lo, g_drv_hi;

static LONG CALLBACK on_driver_fault(EXCEPTION_POINTERS *info)
{
    const EXCEPTION_RECORD *r = info->ExceptionRecord;
    uintptr_t at = (uintptr_t)r->ExceptionAddress;
    switch (r->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        if (at >= g_drv_lo && at < g_drv_hi) {
            printf("FAIL %s: driver faulted with exception 0x%08lx at %s+0x%lx\n", g_case,
                   (unsigned long)r->ExceptionCode, DRIVER_NAME, (unsigned long)(at - g_drv_lo));
            fflush(stdout);
            ExitProcess(3);
        }
        break;
    default:
        break;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

/* ---- small helpers ---- */

int join(char *out, size_t size, const char *dir, const char *name)
{
    size_t len = strlen(dir);
    const char *sep = (len && (dir[len - 1] == '\\' || dir[len - 1] == '/')) ? "" : "\\";
    int n = snprintf(out, size, "%s%s%s", dir, sep, name);
    return n > 0 && (size_t)n < size;
}

static const char *base_name(const char *path)
{
    const char *b = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            b = p + 1;
    return b;
}

static int file_exists(const char *path)
{
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

static uint32_t rd32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static uintptr_t rdptr(const unsigned char *p)
{
    uintptr_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

/* Reads a whole file, NUL-terminated. The log is small; anything over the cap
 * is a failure in itself. */
char *read_file(const char *path, size_t *len_out)
{
    enum { CAP = 4 * 1024 * 1024 };
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return NULL;
    LARGE_INTEGER size;
    char *buf = NULL;
    if (GetFileSizeEx(h, &size) && size.QuadPart < CAP) {
        DWORD want = (DWORD)size.QuadPart, got = 0;
        buf = malloc((size_t)want + 1);
        if (buf && ReadFile(h, buf, want, &got, NULL) && got == want) {
            buf[got] = '\0';
            *len_out = got;
        } else {
            free(buf);
            buf = NULL;
        }
    }
    CloseHandle(h);
    return buf;
}

static int write_file(const char *path, const char *text)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    DWORD len = (DWORD)strlen(text), put = 0;
    int ok = WriteFile(h, text, len, &put, NULL) && put == len;
    CloseHandle(h);
    return ok;
}

/* Shows a string with control characters escaped, for failure messages. */
static const char *visible(const char *s, size_t n, char *out, size_t size)
{
    size_t o = 0;
    for (size_t i = 0; i < n && o + 5 < size; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '\r') {
            out[o++] = '\\';
            out[o++] = 'r';
        } else if (c == '\n') {
            out[o++] = '\\';
            out[o++] = 'n';
        } else if (c < 0x20 || c >= 0x7f) {
            o += (size_t)snprintf(out + o, size - o, "\\x%02x", c);
        } else {
            out[o++] = (char)c;
        }
    }
    out[o] = '\0';
    return out;
}

/* Pumps the thread's messages (the driver's thread timers fire through them)
 * until pred holds or the time is up. pred may be NULL to just pump. */
int pump_until(int (*pred)(Host *, const void *), Host *h, const void *arg, DWORD ms)
{
    ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        MSG m;
        while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        if (pred && pred(h, arg))
            return 1;
        ULONGLONG now = GetTickCount64();
        if (now >= end)
            return 0;
        /* Short slices so conditions met by other threads are seen promptly. */
        DWORD slice = (DWORD)((end - now) < 50 ? (end - now) : 50);
        MsgWaitForMultipleObjectsEx(0, NULL, slice, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

/* ---- setup ---- */

static int make_workdir(Host *h)
{
    char tmp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof tmp, tmp);
    if (n == 0 || n >= sizeof tmp)
        return 0;
    for (unsigned i = 0; i < 1000; i++) {
        char name[64];
        snprintf(name, sizeof name, "corvane-%lu-%u-%u", (unsigned long)GetCurrentProcessId(),
                 (unsigned)(GetTickCount64() & 0xffff), i);
        if (!join(h->work, sizeof h->work, tmp, name))
            return 0;
        if (CreateDirectoryA(h->work, NULL))
            break;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return 0;
        h->work[0] = '\0';
    }
    if (!h->work[0])
        return 0;
    /* The stand-in lives in its own folder, as the interface module would. */
    return join(h->sim_dir, sizeof h->sim_dir, h->work, "sim") && CreateDirectoryA(h->sim_dir, NULL);
}

static int copy_driver(Host *h)
{
    const char *name = base_name(h->dll_src);
    if (!join(h->dll_path, sizeof h->dll_path, h->work, name))
        return 0;
    const char *dot = strrchr(name, '.');
    size_t stem = dot ? (size_t)(dot - name) : strlen(name);
    int n = snprintf(h->log_path, sizeof h->log_path, "%s\\%.*s.log", h->work, (int)stem, name);
    if (n <= 0 || (size_t)n >= sizeof h->log_path)
        return 0;
    return CopyFileA(h->dll_src, h->dll_path, FALSE) != 0;
}

int load_driver(Host *h)
{
    char err[32] = "";
    h->drv = LoadLibraryA(h->dll_path);
    if (!h->drv)
        snprintf(err, sizeof err, " (error %lu)", (unsigned long)GetLastError());
    if (!check(h->drv != NULL, "driver loads from %s%s", h->dll_path, err))
        return 0;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)h->drv;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)((const unsigned char *)h->drv + dos->e_lfanew);
    g_drv_lo = (uintptr_t)h->drv;
    g_drv_hi = g_drv_lo + nt->OptionalHeader.SizeOfImage;
    h->starter = (starter_fn)(void (*)(void))GetProcAddress(h->drv, SYM_STARTER);
    h->ender = (ender_fn)(void (*)(void))GetProcAddress(h->drv, SYM_ENDER);
    h->chainer = (chainer_fn)(void (*)(void))GetProcAddress(h->drv, SYM_CHAINER);
    h->linkage = (unsigned char *)GetProcAddress(h->drv, "Linkage");
    h->imports = (unsigned char *)GetProcAddress(h->drv, "ImportTable");
    return check(h->starter && h->ender && h->chainer && h->linkage && h->imports,
                 "driver exports %s %s %s Linkage ImportTable", SYM_STARTER, SYM_ENDER, SYM_CHAINER);
}

#define RESOLVE(h, field, type, name) ((h)->field = (type)(void (*)(void))GetProcAddress((h)->si, name))

/* Copies a stand-in build into the sim folder under the name wanted and
 * loads it from there, so GetModuleHandleA(name) finds it. */
int load_standin(Host *h, const char *file, const char *as_name)
{
    char src[MAX_PATH], dst[MAX_PATH];
    if (!join(src, sizeof src, h->standin_dir, file) || !join(dst, sizeof dst, h->sim_dir, as_name))
        return check(0, "stand-in paths fit");
    char err[32] = "";
    BOOL copied = CopyFileA(src, dst, FALSE);
    if (!copied)
        snprintf(err, sizeof err, " (error %lu)", (unsigned long)GetLastError());
    if (!check(copied, "copy stand-in %s as %s%s", file, as_name, err))
        return 0;
    h->si = LoadLibraryA(dst);
    if (!h->si)
        snprintf(err, sizeof err, " (error %lu)", (unsigned long)GetLastError());
    if (!check(h->si != NULL, "stand-in loads as %s%s", as_name, err))
        return 0;
    check(GetModuleHandleA(as_name) == h->si, "GetModuleHandleA(\"%s\") finds the stand-in", as_name);
    RESOLVE(h, entry_count, standin_entry_count_fn, "standin_entry_count");
    RESOLVE(h, get_entry, standin_get_entry_fn, "standin_get_entry");
    RESOLVE(h, total, standin_total_fn, "standin_total");
    RESOLVE(h, dropped, standin_dropped_fn, "standin_dropped");
    RESOLVE(h, set_state, standin_set_state_fn, "standin_set_state");
    RESOLVE(h, set_register_result, standin_set_register_result_fn, "standin_set_register_result");
    RESOLVE(h, live_blocks, standin_live_blocks_fn, "standin_live_blocks");
    RESOLVE(h, bad_frees, standin_bad_frees_fn, "standin_bad_frees");
    return check(h->entry_count && h->get_entry && h->total && h->dropped && h->set_state &&
                     h->set_register_result && h->live_blocks && h->bad_frees,
                 "stand-in query functions resolve");
}

static LRESULT CALLBACK main_wnd_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, msg, wp, lp);
}

/* The simulator hands MyStarter its main window; a hidden one stands in. */
static HWND make_main_window(void)
{
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = main_wnd_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "CorvaneWineHostMain";
    if (!RegisterClassA(&wc))
        return NULL;
    return CreateWindowExA(0, wc.lpszClassName, "Corvane Wine host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 320, 200, NULL, NULL, wc.hInstance, NULL);
}

/* ---- journal queries ---- */

static int find_entry(Host *h, int kind, int from, StandinEntry *out)
{
    int n = h->entry_count();
    for (int i = from < 0 ? 0 : from; i < n; i++) {
        StandinEntry e = {0};
        if (h->get_entry(i, &e) && e.kind == kind) {
            if (out)
                *out = e;
            return i;
        }
    }
    return -1;
}

static int find_access(Host *h, int kind, uint32_t offset, uint32_t count, StandinEntry *out)
{
    int n = h->entry_count();
    for (int i = 0; i < n; i++) {
        StandinEntry e = {0};
        if (h->get_entry(i, &e) && e.kind == kind && e.a == offset && (count == 0 || e.b == count)) {
            if (out)
                *out = e;
            return i;
        }
    }
    return -1;
}

#ifdef _WIN64
static int count_access(Host *h, int kind, uint32_t offset, uint32_t count)
{
    int n = h->entry_count(), hits = 0;
    for (int i = 0; i < n; i++) {
        StandinEntry e = {0};
        if (h->get_entry(i, &e) && e.kind == kind && e.a == offset && e.b == count)
            hits++;
    }
    return hits;
}

static int pred_total_at_least(Host *h, const void *arg)
{
    const long *want = arg; /* {kind, n} */
    return h->total((int)want[0]) >= want[1];
}

static int wait_total(Host *h, int kind, long n, DWORD ms)
{
    long want[2] = {kind, n};
    return pump_until(pred_total_at_least, h, want, ms);
}

static int pred_ready_reads(Host *h, const void *arg)
{
    return count_access(h, SI_READ, READY_OFFSET, 1) >= *(const int *)arg;
}

#endif

/* ---- the record a simulator hands over through ImportTable entry 0x505A ---- */

static volatile LONG g_record_calls;
static char g_record_name[64];
static unsigned char g_record[256];

static int CALL record_register(const char *name)
{
    if (InterlockedIncrement(&g_record_calls) == 1) {
        snprintf(g_record_name, sizeof g_record_name, "%s", name ? name : "(null)");
    }
    return 1;
}

static int pred_record_called(Host *h, const void *arg)
{
    (void)h;
    (void)arg;
    return g_record_calls > 0;
}

static void set_record_version(uint32_t version)
{
    memcpy(g_record + RECORD_VERSION_AT, &version, sizeof version);
}

/* ---- shared checks ---- */

static int check_menu_added(Host *h, StandinEntry *menu)
{
    long menus = h->total(SI_MENU);
    int at = find_entry(h, SI_MENU, 0, menu);
    check(menus == 1, "ExGenAddMenu called once (got %ld)", menus);
    if (!check(at >= 0, "menu entry journaled"))
        return -1;
    check(strcmp(menu->text, "&" DRIVER_NAME) == 0, "menu text is \"&%s\" (got \"%s\")", DRIVER_NAME, menu->text);
    check(menu->c == 1, "menu value is 1 (got %lu)", (unsigned long)menu->c);
    check(menu->ptr != NULL, "menu callback is non-null");
    return at;
}

static const struct {
    uint32_t offset;
    uint32_t count;
} k_start_writes[] = {{0x0358, 2}, {0x035C, 2}, {0x3108, 1}, {0x3109, 1}};

/* The start-up writes: value 1 at each place, in this order, after the menu. */
static void check_start_writes(Host *h, int menu_at)
{
    int prev = menu_at;
    for (size_t i = 0; i < sizeof k_start_writes / sizeof k_start_writes[0]; i++) {
        StandinEntry e = {0};
        uint32_t off = k_start_writes[i].offset, cnt = k_start_writes[i].count;
        int at = find_access(h, SI_WRITE, off, 0, &e);
        if (!check(at >= 0, "start-up write to 0x%04lX happened", (unsigned long)off))
            continue;
        int value_ok = e.b == cnt && e.data[0] == 1 && (cnt < 2 || e.data[1] == 0);
        check(value_ok, "write to 0x%04lX is %lu byte(s) of value 1 (got count %lu, bytes %02x %02x)",
              (unsigned long)off, (unsigned long)cnt, (unsigned long)e.b, e.data[0], e.data[1]);
        check(at > prev, "write to 0x%04lX comes after the %s", (unsigned long)off,
              i == 0 ? "menu was added" : "previous start-up write");
        prev = at;
    }
}

static int check_no_start(Host *h, const char *why)
{
    long menus = h->total(SI_MENU), writes = h->total(SI_WRITE);
    check(menus == 0, "%s: no menu added (got %ld)", why, menus);
    check(writes == 0, "%s: no state written (got %ld)", why, writes);
    return check(!file_exists(h->log_path), "%s: no log file created", why);
}

/* Checks the closed log: banner first, every line CR LF, closing line last.
 * Returns the text for further checks (caller frees), or NULL. */
char *check_closed_log(Host *h)
{
    size_t len = 0;
    char *log = read_file(h->log_path, &len);
    if (!check(log != NULL, "log file %s exists and is readable", h->log_path))
        return NULL;
    char shown[256];

    const char *eol = strstr(log, "\r\n");
    size_t first_len = eol ? (size_t)(eol - log) + 2 : len;
    int banner = strncmp(log, BANNER_PREFIX, strlen(BANNER_PREFIX)) == 0 && first_len >= strlen(BANNER_SUFFIX) &&
                 memcmp(log + first_len - strlen(BANNER_SUFFIX), BANNER_SUFFIX, strlen(BANNER_SUFFIX)) == 0;
    check(banner, "first line is the banner (got \"%s\")", visible(log, first_len < 120 ? first_len : 120, shown, sizeof shown));

    size_t bare = 0;
    for (size_t i = 0; i < len; i++) {
        if (log[i] == '\n' && (i == 0 || log[i - 1] != '\r'))
            bare++;
        if (log[i] == '\r' && (i + 1 >= len || log[i + 1] != '\n'))
            bare++;
    }
    check(bare == 0, "every line ends CR LF (%lu stray CR/LF)", (unsigned long)bare);
    check(len >= 2 && log[len - 2] == '\r' && log[len - 1] == '\n', "log ends with CR LF");

    size_t want = strlen(CLOSED_LINE);
    int closed = 0;
    size_t last = 0;
    if (len >= want) {
        /* The closing line must be a whole line, not the tail of a longer one. */
        last = len - want;
        closed = memcmp(log + last, CLOSED_LINE, want) == 0 && (last == 0 || log[last - 1] == '\n');
    }
    size_t tail_from = len > 80 ? len - 80 : 0;
    check(closed, "last line is \"%s\" (tail \"%s\")", "********* " DRIVER_NAME " Log file closed *********\\r\\n",
          visible(log + tail_from, len - tail_from, shown, sizeof shown));
    return log;
}

/* "% 9d: Unknown menu call received!\r\n": a right-aligned millisecond count
 * at least nine columns wide, then the text. */
static void check_unknown_menu_line(const char *log)
{
    const char *hit = strstr(log, UNKNOWN_MENU_TEXT);
    if (!check(hit != NULL, "log has \"Unknown menu call received!\" after menu item 2"))
        return;
    const char *line = hit;
    while (line > log && line[-1] != '\n')
        line--;
    size_t width = (size_t)(hit - line), i = 0;
    while (i < width && line[i] == ' ')
        i++;
    size_t digits_from = i;
    if (i < width && line[i] == '-')
        i++;
    while (i < width && line[i] >= '0' && line[i] <= '9')
        i++;
    int digits = (int)(i - digits_from);
    char shown[160];
    check(width >= 9 && i == width && digits > 0,
          "menu line is time-stamped \"%% 9d: ...\" (got \"%s\")",
          visible(line, (size_t)(hit - line) + strlen(UNKNOWN_MENU_TEXT), shown, sizeof shown));
}

void check_allocations(Host *h)
{
    check(h->bad_frees() == 0, "MyFree only got blocks from MyAllocMem (%d unknown)", h->bad_frees());
    note("%ld MyAllocMem call(s), %d block(s) still live, %d journal entries dropped", h->total(SI_ALLOC),
         h->live_blocks(), h->dropped());
}

/* ---- cases ---- */

static int case_tables(Host *h)
{
    if (!load_driver(h))
        return 0;
    const unsigned char *L = h->linkage;
    check(rd32(L) == 0x515B, "Linkage module id is 0x515B (got 0x%lX)", (unsigned long)rd32(L));

    uintptr_t lo = g_drv_lo, hi = g_drv_hi;
    uintptr_t init = rdptr(L + 4), deinit = rdptr(L + 4 + PTR_BYTES);
    check(init >= lo && init < hi, "Linkage init routine is set and inside the DLL (%p)", (void *)init);
    check(deinit >= lo && deinit < hi, "Linkage deinit routine is set and inside the DLL (%p)", (void *)deinit);

    size_t at = 4 + 2 * PTR_BYTES;
    check(rd32(L + at) == 0, "Linkage flags are 0 (got 0x%lX)", (unsigned long)rd32(L + at));
    check(rd32(L + at + 4) == 0, "Linkage priority is 0 (got %lu)", (unsigned long)rd32(L + at + 4));
    check(rd32(L + at + 8) == 0x0900, "Linkage version is 0x0900 (got 0x%lX)", (unsigned long)rd32(L + at + 8));
    uintptr_t last = LINKAGE_LAST_BYTES == 4 ? rd32(L + at + 12) : rdptr(L + at + 12);
    check(last == 0, "Linkage last field (bytes %d..%d) is 0", (int)(at + 12), LINKAGE_SIZE - 1);

    static const uint32_t ids[] = {1, 2, 4, 0x505A, 0x0F, 0x521F, 0};
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; i++) {
        const unsigned char *e = h->imports + i * IMPORT_ENTRY_SIZE;
        check(rd32(e) == ids[i] && rdptr(e + 4) == 0,
              "ImportTable[%lu] is {0x%lX, null} (got {0x%lX, %p})", (unsigned long)i, (unsigned long)ids[i],
              (unsigned long)rd32(e), (void *)rdptr(e + 4));
    }
    return 1;
}

/* A first start writes every default, in order, into a new settings file. */
static void check_default_ini(Host *h)
{
    char ini_path[MAX_PATH], golden_path[MAX_PATH];
    size_t stem = strlen(h->log_path) - 4;  /* without ".log" */
    int n1 = snprintf(ini_path, sizeof ini_path, "%.*s.ini", (int)stem, h->log_path);
    int n2 = snprintf(golden_path, sizeof golden_path, "%s\\default.ini", h->standin_dir);
    if (!check(n1 > 0 && (size_t)n1 < sizeof ini_path && n2 > 0 && (size_t)n2 < sizeof golden_path,
               "settings paths fit"))
        return;
    size_t ini_len = 0, golden_len = 0;
    char *ini = read_file(ini_path, &ini_len);
    char *golden = read_file(golden_path, &golden_len);
    if (check(ini != NULL && golden != NULL, "settings file and expected defaults read"))
        check(ini_len == golden_len && memcmp(ini, golden, ini_len) == 0,
              "settings file holds exactly the defaults (%lu bytes, expected %lu)", (unsigned long)ini_len,
              (unsigned long)golden_len);
    free(ini);
    free(golden);
}

static int case_lifecycle(Host *h)
{
    if (!load_standin(h, STANDIN_FULL, PROBED_NAME) || !load_driver(h))
        return 0;
    /* A log left from an earlier run must be replaced, not appended to. */
    check(write_file(h->log_path, "STALE LINE FROM AN EARLIER RUN\r\n"), "stale log planted");

    h->starter(h->main_wnd);
    StandinEntry menu;
    int menu_at = check_menu_added(h, &menu);
    check_start_writes(h, menu_at);
    check(file_exists(h->log_path), "log file exists after MyStarter");

    if (menu_at >= 0 && menu.ptr) {
        /* Item 2 is not a known item; item 1 would open a modal dialog. */
        ((menu_fn)menu.ptr)(2);
        note("menu callback with item 2 returned");
    }
    h->chainer(1);
    note("MyChainer(1) returned");
    h->chainer(0);
    note("MyChainer(0) returned");
    h->ender();
    note("MyEnder returned");

    char *log = check_closed_log(h);
    if (log) {
        check(strstr(log, "STALE LINE") == NULL, "log was created anew (no stale line)");
        check_unknown_menu_line(log);
        free(log);
    }
    check_default_ini(h);
    check_allocations(h);
    return 1;
}

static int case_no_module(Host *h)
{
    /* The stand-in is loaded under a name the driver never probes, so any
     * call reaching it would mean the driver bound to the wrong module. */
    if (!load_standin(h, STANDIN_FULL, "Unprobed.DLL") || !load_driver(h))
        return 0;
    h->starter(h->main_wnd);
    pump_until(NULL, h, NULL, TIMER_ABSENCE_MS);
    check(h->entry_count() == 0 && h->dropped() == 0, "no call reached any module (got %d)", h->entry_count());
    check(!file_exists(h->log_path), "no log file created");
    h->ender();
    note("MyEnder returned");
    check(!file_exists(h->log_path), "still no log file after MyEnder");
    return 1;
}

static int case_missing_fn(Host *h)
{
    if (!load_standin(h, STANDIN_NOGETADDR, PROBED_NAME) || !load_driver(h))
        return 0;
    check(GetProcAddress(h->si, "GetAddr") == NULL && GetProcAddress(h->si, "_GetAddr@8") == NULL,
          "stand-in really lacks GetAddr");
    h->starter(h->main_wnd);
    pump_until(NULL, h, NULL, TIMER_ABSENCE_MS);
    check_no_start(h, "GetAddr missing");
    h->ender();
    note("MyEnder returned");
    return 1;
}

#ifdef _WIN64
static int case_tethra7_plain(Host *h)
{
    if (!load_standin(h, STANDIN_FULL, "Tethra7.EXE") || !load_driver(h))
        return 0;
    check(GetProcAddress(h->si, "RegisterDLL") == NULL, "stand-in has no RegisterDLL");
    h->starter(h->main_wnd);
    /* No pumping: without RegisterDLL the start is immediate. */
    StandinEntry menu;
    int menu_at = check_menu_added(h, &menu);
    check_start_writes(h, menu_at);
    check(h->total(SI_REGISTER) == 0, "nothing registered");
    h->ender();
    free(check_closed_log(h));
    check_allocations(h);
    return 1;
}

static int case_tethra7_register(Host *h)
{
    if (!load_standin(h, STANDIN_REGISTER, "Tethra7.EXE") || !load_driver(h))
        return 0;
    const unsigned char busy = 1, ready = 0;
    h->set_state(READY_OFFSET, &busy, 1);
    h->starter(h->main_wnd);
    check(h->total(SI_MENU) == 0, "no menu before the simulator is ready");

    int one = 1;
    check(pump_until(pred_ready_reads, h, &one, TIMER_PRESENCE_MS), "timer read the ready byte at 0x3364");
    pump_until(NULL, h, NULL, TIMER_ABSENCE_MS);
    int busy_reads = count_access(h, SI_READ, READY_OFFSET, 1);
    check(h->total(SI_REGISTER) == 0, "no RegisterDLL while the ready byte is nonzero");
    check(h->total(SI_MENU) == 0 && h->total(SI_WRITE) == 0, "not started while the simulator is busy");
    check(busy_reads >= 2, "ready byte polled again after the first try (%d reads)", busy_reads);

    h->set_state(READY_OFFSET, &ready, 1);
    if (check(wait_total(h, SI_REGISTER, 1, TIMER_PRESENCE_MS), "RegisterDLL called once the byte is 0")) {
        StandinEntry reg;
        find_entry(h, SI_REGISTER, 0, &reg);
        check(strcmp(reg.text, DRIVER_NAME) == 0, "RegisterDLL(\"%s\") (got \"%s\")", DRIVER_NAME, reg.text);
    }
    wait_total(h, SI_MENU, 1, 1000);
    StandinEntry menu;
    int menu_at = check_menu_added(h, &menu);
    check_start_writes(h, menu_at);
    h->ender();
    free(check_closed_log(h));
    check_allocations(h);
    return 1;
}

static int pred_menus_at_least(Host *h, const void *arg)
{
    return h->total(SI_MENU) >= *(const long *)arg;
}

/* The registration timer never outlives the driver's end: after MyStarter
 * twice and a start, MyEnder leaves nothing that registers or starts again
 * in ten seconds of message loop; MyEnder while still waiting for the
 * simulator leaves nothing that starts when it becomes ready. */
static int run_ended_case(Host *h, int ready_at_start)
{
    if (!load_standin(h, STANDIN_REGISTER, "Tethra7.EXE") || !load_driver(h))
        return 0;
    const unsigned char busy = 1, ready = 0;
    h->set_state(READY_OFFSET, ready_at_start ? &ready : &busy, 1);
    h->starter(h->main_wnd);
    h->starter(h->main_wnd);
    if (ready_at_start) {
        long one = 1;
        check(pump_until(pred_menus_at_least, h, &one, TIMER_PRESENCE_MS), "registered and started");
    } else {
        int one = 1;
        check(pump_until(pred_ready_reads, h, &one, TIMER_PRESENCE_MS), "timer read the ready byte at 0x3364");
    }
    long menus = h->total(SI_MENU), registrations = h->total(SI_REGISTER);
    h->ender();
    note("MyEnder returned");
    h->set_state(READY_OFFSET, &ready, 1);
    int reads = count_access(h, SI_READ, READY_OFFSET, 1);
    pump_until(NULL, h, NULL, 10000);
    check(h->total(SI_REGISTER) == registrations, "no RegisterDLL after MyEnder (%ld, was %ld)",
          h->total(SI_REGISTER), registrations);
    check(h->total(SI_MENU) == menus, "no new start after MyEnder (menus %ld, was %ld)", h->total(SI_MENU), menus);
    check(count_access(h, SI_READ, READY_OFFSET, 1) == reads, "no timer fired after MyEnder (ready reads %d, was %d)",
          count_access(h, SI_READ, READY_OFFSET, 1), reads);
    if (ready_at_start)
        free(check_closed_log(h));
    else
        check(!file_exists(h->log_path), "never started: no log file");
    check_allocations(h);
    return 1;
}

static int case_tethra7_ended(Host *h)
{
    return run_ended_case(h, 1);
}

static int case_tethra7_ended_waiting(Host *h)
{
    return run_ended_case(h, 0);
}

static int case_tethra7_refused(Host *h)
{
    if (!load_standin(h, STANDIN_REGISTER, "Tethra7.EXE") || !load_driver(h))
        return 0;
    h->set_register_result(0);
    h->starter(h->main_wnd);
    if (check(wait_total(h, SI_REGISTER, 1, TIMER_PRESENCE_MS), "RegisterDLL called when ready")) {
        StandinEntry reg;
        find_entry(h, SI_REGISTER, 0, &reg);
        check(strcmp(reg.text, DRIVER_NAME) == 0, "RegisterDLL(\"%s\") (got \"%s\")", DRIVER_NAME, reg.text);
    }
    pump_until(NULL, h, NULL, TIMER_ABSENCE_MS);
    check_no_start(h, "RegisterDLL refused");
    h->ender();
    note("MyEnder returned");
    return 1;
}
#endif

/* Puts the host's record of the given version behind ImportTable entry
 * 0x505A, as a simulator does at load, and reads Linkage's init and deinit
 * routines. */
static void hand_over_record(Host *h, uint32_t version, linkage_fn *init, linkage_fn *deinit)
{
    set_record_version(version);
    register_fn fn = record_register;
    memcpy(g_record + RECORD_FN_AT, &fn, sizeof fn);
    void *rec = g_record;
    memcpy(h->imports + 3 * IMPORT_ENTRY_SIZE + 4, &rec, sizeof rec);
    uintptr_t p = rdptr(h->linkage + 4);
    memcpy(init, &p, sizeof *init);
    p = rdptr(h->linkage + 4 + PTR_BYTES);
    memcpy(deinit, &p, sizeof *deinit);
}

/* Registration through the record a simulator hands over in ImportTable
 * entry 0x505A, armed by Linkage.init. */
static int run_record_case(Host *h, uint32_t version)
{
#ifdef _WIN64
    /* On 64-bit the timer first reads the ready byte through the bound
     * ExGenReadStateData; a stand-in without GetAddr gets the functions
     * bound by MyStarter without the driver starting. */
    if (!load_standin(h, STANDIN_NOGETADDR, PROBED_NAME) || !load_driver(h))
        return 0;
    h->starter(h->main_wnd);
    check(h->total(SI_MENU) == 0, "MyStarter did not start without GetAddr");
#else
    /* Loaded only to see that this path adds no menu and writes nothing. */
    if (!load_standin(h, STANDIN_FULL, PROBED_NAME) || !load_driver(h))
        return 0;
#endif
    linkage_fn init, deinit;
    hand_over_record(h, version, &init, &deinit);
    init();
    note("Linkage init returned");

    if (version < 350) {
        pump_until(NULL, h, NULL, TIMER_ABSENCE_MS);
        check(g_record_calls == 0, "version %lu: registration function not called (got %ld)", (unsigned long)version,
              (long)g_record_calls);
#ifdef _WIN64
        check(count_access(h, SI_READ, READY_OFFSET, 1) >= 1, "timer fired (ready byte read)");
#endif
        /* The driver keeps retrying; a newer record must then be accepted. */
        set_record_version(350);
    }
    if (check(pump_until(pred_record_called, h, NULL, TIMER_PRESENCE_MS), "version %s: registration function called",
              version < 350 ? "raised to 350" : "350")) {
        check(strcmp(g_record_name, DRIVER_NAME) == 0, "registered as \"%s\" (got \"%s\")", DRIVER_NAME,
              g_record_name);
    }
#ifdef _WIN64
    check(count_access(h, SI_READ, READY_OFFSET, 1) >= 1, "ready byte read before registering");
#endif
    check(h->total(SI_MENU) == 0, "this path adds no menu (got %ld)", h->total(SI_MENU));
    check(h->total(SI_WRITE) == 0, "this path writes no state (got %ld)", h->total(SI_WRITE));
    h->chainer(1);
    note("MyChainer(1) after registration returned");
    h->ender();
    note("MyEnder returned");
    deinit();
    note("Linkage deinit returned");
    return 1;
}

/* The user's macro file beside the DLL, through the real file-attribute and
 * profile-section calls: the listing written at start names its macros, and
 * reading the file clears its archive bit so that the next save shows. */
static int case_macros(Host *h)
{
    if (!load_standin(h, STANDIN_FULL, PROBED_NAME) || !load_driver(h))
        return 0;
    char mcro[MAX_PATH], csv[MAX_PATH];
    int n1 = snprintf(mcro, sizeof mcro, "%s\\Halvex.mcro", h->work);
    int n2 = snprintf(csv, sizeof csv, "%s\\HalvexmacroIndex.csv", h->work);
    if (!check(n1 > 0 && (size_t)n1 < sizeof mcro && n2 > 0 && (size_t)n2 < sizeof csv, "macro paths fit"))
        return 1;
    check(write_file(mcro, "[Macros]\r\n1=Battery=C66241,0\r\n2=Battery+=C66241,1\r\n3=Flaps/2=C65759,0\r\n"),
          "macro file planted");
    DeleteFileA(csv);
    check((GetFileAttributesA(mcro) & FILE_ATTRIBUTE_ARCHIVE) != 0, "a new macro file has its archive bit");

    h->starter(h->main_wnd);
    h->chainer(1);
    h->ender();

    char *log = check_closed_log(h);
    if (log) {
        check(strstr(log, "Listing macros from \"") != NULL && strstr(log, "Halvex.mcro\"") != NULL,
              "log says \"Listing macros from ...Halvex.mcro\"");
        free(log);
    }
    size_t len = 0;
    char *listing = read_file(csv, &len);
    if (check(listing != NULL, "HalvexmacroIndex.csv written beside the DLL")) {
        static const char header[] =
            "Class,Type,Macro Basename,Supported?,In file \"Halvex.mcro\"?,Variations\r\n\r\n";
        check(len >= sizeof header - 1 && memcmp(listing, header, sizeof header - 1) == 0,
              "listing header names Halvex.mcro");
        check(strstr(listing, "\r\n02,40,Battery,Y,Y,+\r\n") != NULL, "listing has 02,40,Battery,Y,Y,+");
        check(strstr(listing, "\r\n02,11,Flaps,Y,Y,/2\r\n") != NULL, "listing has 02,11,Flaps,Y,Y,/2");
        check(strstr(listing, "\r\n02,5,Nav,Y,N\r\n") != NULL, "listing has 02,5,Nav,Y,N");
        free(listing);
    }
    /* Wine keeps DOS attributes only where the file system takes extended
     * attributes; elsewhere every file shows the archive bit, whoever clears
     * it. Judge the driver only where the host itself can clear it. */
    char probe[MAX_PATH];
    int n3 = snprintf(probe, sizeof probe, "%s\\attributes.probe", h->work);
    int keeps = n3 > 0 && (size_t)n3 < sizeof probe && write_file(probe, "x") &&
                SetFileAttributesA(probe, FILE_ATTRIBUTE_NORMAL) &&
                GetFileAttributesA(probe) == FILE_ATTRIBUTE_NORMAL;
    DeleteFileA(probe);
    DWORD attributes = GetFileAttributesA(mcro);
    if (keeps)
        check(attributes == FILE_ATTRIBUTE_NORMAL, "macro file read: archive bit cleared (attributes 0x%lX)",
              (unsigned long)attributes);
    else
        note("this file system keeps no DOS attributes under Wine: the archive bit is not checked (0x%lX)",
             (unsigned long)attributes);
    check_allocations(h);
    return 1;
}

/* MyStarter twice in one run: the second start keeps the log the first one
 * opened (Windows refuses to create it anew while the driver's own handle,
 * shared for reading only, is open), so the second start's lines and the
 * closing line reach the file. */
static int case_restart_log(Host *h)
{
    if (!load_standin(h, STANDIN_FULL, PROBED_NAME) || !load_driver(h))
        return 0;
    h->starter(h->main_wnd);
    check(file_exists(h->log_path), "log file exists after the first MyStarter");
    h->starter(h->main_wnd);
    check(h->total(SI_MENU) == 2, "the second MyStarter started again (menus %ld)", h->total(SI_MENU));
    /* A line only the second start can have written: the menu entry it added
     * is chosen with an unknown item. */
    int second_menu = find_entry(h, SI_MENU, find_entry(h, SI_MENU, 0, NULL) + 1, NULL);
    StandinEntry menu = {0};
    if (check(second_menu >= 0 && h->get_entry(second_menu, &menu) && menu.ptr, "second menu entry journaled"))
        ((menu_fn)menu.ptr)(2);
    h->chainer(1);
    h->ender();
    note("MyEnder returned");

    char *log = check_closed_log(h);
    if (log) {
        check_unknown_menu_line(log);
        const char *banner = strstr(log, BANNER_PREFIX);
        check(banner && strstr(banner + 1, BANNER_PREFIX) != NULL, "the second start's banner follows the first's");
        free(log);
    }
    check_allocations(h);
    return 1;
}

/* The simulator calls Linkage's deinit routine, then unloads the module. A
 * registration timer still re-arming (here: a host record too old to take
 * the name) must be gone with it, or its next WM_TIMER calls code that is no
 * longer mapped; a fault there is caught as a driver fault. */
static int case_deinit_unload(Host *h)
{
#ifdef _WIN64
    if (!load_standin(h, STANDIN_NOGETADDR, PROBED_NAME) || !load_driver(h))
        return 0;
    h->starter(h->main_wnd);  /* binds the read of the ready byte; starts nothing */
#else
    if (!load_standin(h, STANDIN_FULL, PROBED_NAME) || !load_driver(h))
        return 0;
#endif
    linkage_fn init, deinit;
    hand_over_record(h, 349, &init, &deinit);
    init();
    pump_until(NULL, h, NULL, TIMER_ABSENCE_MS);
#ifdef _WIN64
    check(count_access(h, SI_READ, READY_OFFSET, 1) >= 1, "the registration timer fired and re-armed");
#endif
    deinit();
    note("Linkage deinit returned");
    HMODULE drv = h->drv;
    h->drv = NULL;
    h->starter = NULL;
    h->ender = NULL;
    h->chainer = NULL;
    check(FreeLibrary(drv) != 0, "the module is unloaded (FreeLibrary)");
    char name[MAX_PATH];
    const char *slash = strrchr(h->dll_path, '\\');
    snprintf(name, sizeof name, "%s", slash ? slash + 1 : h->dll_path);
    check(GetModuleHandleA(name) == NULL, "%s is no longer mapped", name);
    pump_until(NULL, h, NULL, TIMER_PRESENCE_MS);
    note("%d ms of message loop after the unload ran no driver code", TIMER_PRESENCE_MS);
    return 1;
}

/* ---- the console (Console=Yes) ---- */

/* Events a handler registered after the driver's saw: delivered at all. */
static volatile LONG g_ctrl_seen;

static BOOL WINAPI probe_ctrl(DWORD event)
{
    (void)event;
    InterlockedIncrement(&g_ctrl_seen);
    return FALSE; /* on to the next handler: the driver's, or the default that ends the process */
}

/* Whether tests/wine/run.sh found this Wine ending the first thread of a
 * process on Ctrl+Break instead of calling its handlers (it asks
 * corvane-ctrlprobe, without the driver, and says so only on that answer).
 * Sent here, Ctrl+Break would end this very thread, and the driver's threads
 * would keep the process waiting for its timeout. */
static int ctrl_break_ends_thread(void)
{
    const char *found = getenv("CORVANE_WINE_CTRL_BREAK");
    return found && strcmp(found, "ends-thread") == 0;
}

static HANDLE open_console_out(void)
{
    return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_EXISTING, 0, NULL);
}

/* Whether text stands at the start of one of the screen buffer's first rows. */
static int console_shows(HANDLE out, const char *text)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info))
        return 0;
    char row[512];
    SHORT width = info.dwSize.X < (SHORT)sizeof row - 1 ? info.dwSize.X : (SHORT)(sizeof row - 1);
    for (SHORT y = 0; y < 40 && y < info.dwSize.Y; y++) {
        COORD at = {0, y};
        DWORD got = 0;
        if (!ReadConsoleOutputCharacterA(out, row, (DWORD)width, at, &got))
            return 0;
        row[got] = '\0';
        if (strncmp(row, text, strlen(text)) == 0)
            return 1;
    }
    return 0;
}

/* What can be seen of the driver's console under Wine: it is the process's
 * own, titled and showing the log; Ctrl+C and Ctrl+Break typed into it do not
 * end the process; where Wine gives it a window, that window has no Close
 * command; MyEnder gives it back, and a second start opens a working one. */
static int case_console(Host *h)
{
    /* However this host was started, the console must be the driver's. */
    FreeConsole();
    char ini[MAX_PATH];
    snprintf(ini, sizeof ini, "%.*s.ini", (int)(strlen(h->log_path) - 4), h->log_path);
    if (!check(write_file(ini, "[Debug]\r\nConsole=Yes\r\n"), "settings file with Console=Yes planted"))
        return 1;
    if (!load_standin(h, STANDIN_FULL, PROBED_NAME) || !load_driver(h))
        return 0;
    for (int run = 1; run <= 2; run++) {
        h->starter(h->main_wnd);
        HANDLE out = open_console_out();
        if (!check(out != INVALID_HANDLE_VALUE, "start %d: the process has a console", run))
            break;
        char title[128] = "";
        GetConsoleTitleA(title, sizeof title);
        check(strcmp(title, "Corvane Console Log") == 0, "start %d: console titled \"Corvane Console Log\" (got \"%s\")",
              run, title);
        check(console_shows(out, BANNER_PREFIX), "start %d: the console shows the log's banner", run);
        HWND window = GetConsoleWindow();
        if (window) {
            HMENU menu = GetSystemMenu(window, FALSE);
            if (menu)
                check(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) == (UINT)-1,
                      "start %d: the console window has no Close command", run);
            else
                note("start %d: Wine gives this process no system menu of the console window; its Close command is "
                     "not checked",
                     run);
        } else {
            note("start %d: Wine shows this console without a window; its Close command is not checked", run);
        }
        if (run == 1) {
            SetConsoleCtrlHandler(probe_ctrl, TRUE);
            long sent = 0;
            if (check(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), "Ctrl+C sent to the console"))
                sent++;
            if (ctrl_break_ends_thread())
                note("Ctrl+Break not sent: this Wine ends the first thread of the process on it instead of calling "
                     "any handler (corvane-ctrlprobe, a program without the driver, saw so); Ctrl+C alone is checked");
            /* Wine delivers Ctrl+Break only to a process group it knows. */
            else if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
                sent++;
            else
                note("Wine did not send Ctrl+Break to the console (error %lu)", (unsigned long)GetLastError());
            pump_until(NULL, h, NULL, 1000);
            check(g_ctrl_seen >= sent, "%ld event(s) delivered (%ld seen), and the process lives on", sent,
                  (long)g_ctrl_seen);
            SetConsoleCtrlHandler(probe_ctrl, FALSE);
        }
        CloseHandle(out);
        h->chainer(1);
        h->ender();
        note("MyEnder %d returned", run);
        HANDLE gone = open_console_out();
        check(gone == INVALID_HANDLE_VALUE, "after MyEnder %d the console is given back", run);
        if (gone != INVALID_HANDLE_VALUE)
            CloseHandle(gone);
        char *log = check_closed_log(h);
        if (log) {
            check(strstr(log, "Console window could not be opened") == NULL,
                  "start %d: the log does not say the console failed", run);
            free(log);
        }
    }
    check_allocations(h);
    return 1;
}

static int case_record_350(Host *h)
{
    return run_record_case(h, 350);
}

static int case_record_349(Host *h)
{
    return run_record_case(h, 349);
}

static const Case k_cases[] = {
    {"tables", case_tables},
    {"lifecycle", case_lifecycle},
    {"no_module", case_no_module},
    {"missing_fn", case_missing_fn},
#ifdef _WIN64
    {"tethra7_plain", case_tethra7_plain},
    {"tethra7_register", case_tethra7_register},
    {"tethra7_refused", case_tethra7_refused},
    {"tethra7_ended", case_tethra7_ended},
    {"tethra7_ended_waiting", case_tethra7_ended_waiting},
#endif
    {"restart_log", case_restart_log},
    {"record_350", case_record_350},
    {"record_349", case_record_349},
    {"macros", case_macros},
    {"deinit_unload", case_deinit_unload},
    {"console", case_console},
};

/* corvane-devhost.exe lists the cases on virtual HID devices (devices.c);
 * they need the stand-in hid.dll and setupapi.dll beside it. */
#ifdef WINEHOST_DEVICES
#define LISTED k_device_cases
#define LISTED_COUNT k_device_case_count
#else
#define LISTED k_cases
#define LISTED_COUNT (sizeof k_cases / sizeof k_cases[0])
#endif

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(on_crash);
    AddVectoredExceptionHandler(1, on_driver_fault);

    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (size_t i = 0; i < LISTED_COUNT; i++)
            printf("%s\n", LISTED[i].name);
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: %s <driver dll> <stand-in folder> <case> | --list\n", argc ? argv[0] : "host");
        return 2;
    }
    const Case *c = NULL;
    for (size_t i = 0; i < sizeof k_cases / sizeof k_cases[0]; i++)
        if (strcmp(argv[3], k_cases[i].name) == 0)
            c = &k_cases[i];
    for (size_t i = 0; i < LISTED_COUNT; i++)
        if (strcmp(argv[3], LISTED[i].name) == 0)
            c = &LISTED[i];
    if (!c) {
        fprintf(stderr, "unknown case '%s' (try --list)\n", argv[3]);
        return 2;
    }
    g_case = c->name;
#ifdef WINEHOST_DEVICES
    devices_init();
#endif

    static Host host;
    Host *h = &host;
    if (snprintf(h->dll_src, sizeof h->dll_src, "%s", argv[1]) >= (int)sizeof h->dll_src ||
        snprintf(h->standin_dir, sizeof h->standin_dir, "%s", argv[2]) >= (int)sizeof h->standin_dir) {
        check(0, "arguments fit in MAX_PATH");
        return 1;
    }
    if (!check(make_workdir(h), "fresh work folder %s", h->work) ||
        !check(copy_driver(h), "driver copied to %s", h->dll_path))
        return 1;
    h->main_wnd = make_main_window();
    if (!h->main_wnd)
        note("no main window could be created (error %lu); MyStarter gets NULL", (unsigned long)GetLastError());

    c->run(h);
    note("%d check(s), %d failed", g_checks, g_failures);
    return g_failures ? 1 : 0;
}
