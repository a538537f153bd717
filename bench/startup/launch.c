/* Starts a program and reports, once its window of the given WM_CLASS class is mapped, the
 * milliseconds since the start and the program's proportional set size (PSS) in KiB, then
 * ends the program. Usage: launch CLASS PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

/* A viewable client window of the class, or 0. */
static Window find_mapped(Display* dpy, const char* cls) {
    Atom list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = NULL;
    Window found = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), list, 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) != Success ||
        data == NULL)
        return 0;
    Window* windows = (Window*)data;
    for (unsigned long i = 0; i < count && !found; ++i) {
        XClassHint hint;
        if (!XGetClassHint(dpy, windows[i], &hint))
            continue;
        int match = hint.res_class && strcmp(hint.res_class, cls) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes attrs;
        if (match && XGetWindowAttributes(dpy, windows[i], &attrs) && attrs.map_state == IsViewable)
            found = windows[i];
    }
    XFree(data);
    return found;
}

/* A window of another program may go between the listing and the questions about it; the
 * error that brings is no reason to end the measurement. */
static int ignore_x_error(Display* dpy, XErrorEvent* error) {
    (void)dpy;
    (void)error;
    return 0;
}

static long pss_kib(pid_t pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
    FILE* f = fopen(path, "r");
    long pss = -1;
    if (f == NULL)
        return -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "Pss: %ld kB", &pss) == 1)
            break;
    fclose(f);
    return pss;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: launch CLASS PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (dpy == NULL) {
        fprintf(stderr, "launch: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_error);
    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    double mapped = -1;
    while (now_ms() - start < 30000) {
        if (find_mapped(dpy, argv[1])) {
            mapped = now_ms() - start;
            break;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fprintf(stderr, "launch: %s ended before its window was mapped\n", argv[2]);
            return 1;
        }
        usleep(1000);
    }
    long pss = pss_kib(pid);
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    XCloseDisplay(dpy);
    if (mapped < 0) {
        fprintf(stderr, "launch: no window of class %s within 30 s\n", argv[1]);
        return 1;
    }
    printf("%.1f %ld\n", mapped, pss);
    return 0;
}
