/*
 * corvane-ctrlprobe: what this Wine does with Ctrl+Break, found without the
 * driver. A process with a console of its own and a control handler that
 * swallows the event generates Ctrl+Break from its first thread, as the
 * console case of corvane-winehost does, while a second thread watches.
 * Prints one line and exits 0 once it has an answer:
 *
 *   ctrlprobe: Ctrl+Break delivered: the handler ran and the process lives on
 *   ctrlprobe: Ctrl+Break refused (error N)
 *   ctrlprobe: Ctrl+Break ended the first thread (exit code N); the handler was not called
 *   ctrlprobe: Ctrl+Break neither refused nor delivered within N ms
 *
 * tests/wine/run.sh runs it once per suite and tells the host the answer:
 * some Wine versions end the first thread of every process on the console
 * instead of calling its handlers, which would leave the host's case hanging
 * on the driver's own threads with nothing to say why.
 */
#include <windows.h>
#include <stdio.h>

enum { WAIT_MS = 5000 };

static HANDLE g_handled;
static HANDLE g_first;
static volatile LONG g_answered;

static BOOL WINAPI swallow(DWORD event)
{
    if (event != CTRL_BREAK_EVENT)
        return FALSE;
    SetEvent(g_handled);
    return TRUE;
}

/* One answer only, from whichever thread has it first. */
static void answer(const char *text)
{
    if (InterlockedExchange(&g_answered, 1) != 0)
        Sleep(INFINITE);
    printf("ctrlprobe: %s\n", text);
    fflush(stdout);
    ExitProcess(0);
}

/* Sees the first thread end, which it never should here. */
static DWORD WINAPI watch(void *unused)
{
    (void)unused;
    HANDLE both[2] = {g_first, g_handled};
    if (WaitForMultipleObjects(2, both, FALSE, 2 * WAIT_MS) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeThread(g_first, &code);
        char text[128];
        snprintf(text, sizeof text, "Ctrl+Break ended the first thread (exit code %lu); the handler was not called",
                 (unsigned long)code);
        answer(text);
    }
    return 0;
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    g_handled = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!g_handled || !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_first,
                                       SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0)) {
        printf("ctrlprobe: setup failed (error %lu)\n", (unsigned long)GetLastError());
        return 2;
    }
    /* A console of its own, as the driver opens one. */
    FreeConsole();
    if (!AllocConsole()) {
        printf("ctrlprobe: AllocConsole failed (error %lu)\n", (unsigned long)GetLastError());
        return 2;
    }
    if (!SetConsoleCtrlHandler(swallow, TRUE)) {
        printf("ctrlprobe: SetConsoleCtrlHandler failed (error %lu)\n", (unsigned long)GetLastError());
        return 2;
    }
    HANDLE watcher = CreateThread(NULL, 0, watch, NULL, 0, NULL);
    if (!watcher) {
        printf("ctrlprobe: CreateThread failed (error %lu)\n", (unsigned long)GetLastError());
        return 2;
    }
    char text[128];
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
        snprintf(text, sizeof text, "Ctrl+Break refused (error %lu)", (unsigned long)GetLastError());
        answer(text);
    }
    if (WaitForSingleObject(g_handled, WAIT_MS) == WAIT_OBJECT_0)
        answer("Ctrl+Break delivered: the handler ran and the process lives on");
    snprintf(text, sizeof text, "Ctrl+Break neither refused nor delivered within %d ms", WAIT_MS);
    answer(text);
    return 0;
}
