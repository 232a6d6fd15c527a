/*
 * Opens a program or a shortcut (.lnk) as the shell does (a double click, the
 * Start menu), waits for the window of the process that starts, optionally
 * runs other programs while it is open, closes it as a user does (WM_CLOSE to
 * its top-level windows, what the title bar's close button ends in) and waits
 * for the process to end:
 *
 *   qdx_open_and_close FILE SECONDS [COMMAND-LINE...]
 *
 * SECONDS (1 to 3600) bounds each wait: for the window, for each command
 * line, for the end. Each COMMAND-LINE is handed to CreateProcess as it is
 * (the program quoted where its path has spaces), run while the window is
 * open and waited for.
 * Prints the shortcut's target and working folder ("shortcut: ...",
 * "folder: ..."), the process's executable ("program: ..."), the title of
 * each window found ("window: ..."), each command line with its exit code
 * ("while open (exit code N): COMMAND-LINE") and the program's exit code
 * ("exit code: N"), in UTF-8. A shortcut is resolved here (IShellLink) and its target
 * started in its working folder: wine's shell starts a shortcut's target
 * without handing back the process.
 * Exit 0 when the program ended with 0 after the close (whatever the command
 * lines returned: the caller judges those); 1 for a usage error or when FILE
 * or a command line cannot be started; 2 when no window showed in time; 3
 * when the program ended with another code, or before it was closed; 4 when
 * it or a command line did not end in time. A program that is still running
 * when this gives up is ended (TerminateProcess), so that nothing lingers.
 */
#define COBJMACROS
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void print_utf8(const char *label, const wchar_t *text)
{
    char buffer[4096];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL) == 0)
        snprintf(buffer, sizeof buffer, "(not representable)");
    printf("%s: %s\n", label, buffer);
    fflush(stdout);
}

enum { MaxWindows = 16 };

struct Search {
    DWORD pid;
    HWND windows[MaxWindows];
    int count;
};

/* Collects the visible top-level windows of the process that no other window
 * owns (a dialog box or a hidden helper window is left alone). */
static BOOL CALLBACK find_window(HWND window, LPARAM param)
{
    struct Search *search = (struct Search *)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == NULL &&
        search->count < MaxWindows)
        search->windows[search->count++] = window;
    return TRUE;
}

static int ends_with_lnk(const wchar_t *file)
{
    size_t n = wcslen(file);
    return n >= 4 && _wcsicmp(file + n - 4, L".lnk") == 0;
}

/* The target, arguments and working folder of the shortcut File. */
static int resolve_shortcut(const wchar_t *file, wchar_t *target, wchar_t *arguments,
                            wchar_t *folder)
{
    IShellLinkW *link = NULL;
    IPersistFile *persist = NULL;
    int ok = 0;
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW,
                                   (void **)&link)) &&
        SUCCEEDED(IShellLinkW_QueryInterface(link, &IID_IPersistFile, (void **)&persist)) &&
        SUCCEEDED(IPersistFile_Load(persist, file, STGM_READ)) &&
        SUCCEEDED(IShellLinkW_GetPath(link, target, MAX_PATH, NULL, 0)) && target[0] != L'\0') {
        if (FAILED(IShellLinkW_GetArguments(link, arguments, MAX_PATH)))
            arguments[0] = L'\0';
        if (FAILED(IShellLinkW_GetWorkingDirectory(link, folder, MAX_PATH)))
            folder[0] = L'\0';
        ok = 1;
    }
    if (persist != NULL)
        IPersistFile_Release(persist);
    if (link != NULL)
        IShellLinkW_Release(link);
    return ok;
}

static int give_up(HANDLE process, int code)
{
    TerminateProcess(process, 255);
    WaitForSingleObject(process, 5000);
    return code;
}

/* Runs CommandLine and waits for it; 0 with its exit code printed, else the
 * exit code for this program. */
static int run_while_open(const wchar_t *command_line, DWORD limit)
{
    /* CreateProcessW may write into the command line: a copy. */
    size_t n = wcslen(command_line) + 1;
    wchar_t *copy = malloc(n * sizeof *copy);
    if (copy == NULL)
        return 1;
    wmemcpy(copy, command_line, n);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    BOOL ok = CreateProcessW(NULL, copy, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started);
    free(copy);
    if (!ok) {
        print_utf8("cannot start", command_line);
        return 1;
    }
    CloseHandle(started.hThread);
    if (WaitForSingleObject(started.hProcess, limit) != WAIT_OBJECT_0) {
        print_utf8("did not end in time", command_line);
        return give_up(started.hProcess, 4);
    }
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    char label[64];
    snprintf(label, sizeof label, "while open (exit code %lu)", code);
    print_utf8(label, command_line);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: qdx_open_and_close FILE SECONDS [COMMAND-LINE...]\n");
        return 1;
    }
    wchar_t *end = NULL;
    const long seconds = wcstol(argv[2], &end, 10);
    if (end == argv[2] || *end != L'\0' || seconds <= 0 || seconds > 3600) {
        fprintf(stderr, "qdx_open_and_close: SECONDS is 1 to 3600\n");
        return 1;
    }
    const DWORD limit = (DWORD)seconds * 1000;

    SHELLEXECUTEINFOW info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = argv[1];
    info.nShow = SW_SHOWNORMAL;
    wchar_t target[MAX_PATH] = L"", arguments[MAX_PATH] = L"", folder[MAX_PATH] = L"";
    if (ends_with_lnk(argv[1])) {
        if (!resolve_shortcut(argv[1], target, arguments, folder)) {
            fprintf(stderr, "qdx_open_and_close: cannot read the shortcut\n");
            return 1;
        }
        print_utf8("shortcut", target);
        print_utf8("folder", folder);
        info.lpFile = target;
        info.lpParameters = arguments[0] != L'\0' ? arguments : NULL;
        info.lpDirectory = folder[0] != L'\0' ? folder : NULL;
    }
    if (!ShellExecuteExW(&info)) {
        fprintf(stderr, "qdx_open_and_close: cannot open the file: error %lu\n", GetLastError());
        return 1;
    }
    if (info.hProcess == NULL) {
        fprintf(stderr, "qdx_open_and_close: opening the file started no process of its own\n");
        return 1;
    }
    HANDLE process = info.hProcess;
    wchar_t image[MAX_PATH * 2] = L"";
    DWORD size = (DWORD)(sizeof image / sizeof image[0]);
    if (QueryFullProcessImageNameW(process, 0, image, &size))
        print_utf8("program", image);

    /* The window: it exists once the program waits for input. */
    WaitForInputIdle(process, limit);
    struct Search search;
    ZeroMemory(&search, sizeof search);
    search.pid = GetProcessId(process);
    const ULONGLONG deadline = GetTickCount64() + limit;
    for (;;) {
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            printf("the program ended before it showed a window (exit code %lu)\n", code);
            return 3;
        }
        search.count = 0;
        EnumWindows(find_window, (LPARAM)&search);
        if (search.count > 0)
            break;
        if (GetTickCount64() >= deadline) {
            printf("no window within %ld s\n", seconds);
            return give_up(process, 2);
        }
        Sleep(100);
    }
    for (int i = 0; i < search.count; i++) {
        wchar_t title[512] = L"";
        GetWindowTextW(search.windows[i], title, (int)(sizeof title / sizeof title[0]));
        print_utf8("window", title);
    }

    for (int i = 3; i < argc; i++) {
        int failed = run_while_open(argv[i], limit);
        if (failed != 0)
            return give_up(process, failed);
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            printf("the program ended while it was open, before the close\n");
            return 3;
        }
    }

    for (int i = 0; i < search.count; i++)
        PostMessageW(search.windows[i], WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process, limit) != WAIT_OBJECT_0) {
        printf("the program did not end within %ld s after the close\n", seconds);
        return give_up(process, 4);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    printf("exit code: %lu\n", code);
    CloseHandle(process);
    return code == 0 ? 0 : 3;
}
