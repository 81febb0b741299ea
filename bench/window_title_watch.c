/* Runs a command and prints the milliseconds from its start until one of its top-level
   windows is mapped and carries a name that starts with <initial> but is no longer
   <initial>, then kills the command and every process it started. Event-driven (X11 property and map notifications), so
   the figure has no polling delay in it. Fails when the command ends first or after 30 s.
   With WATCH_VERBOSE set, it also prints the start (epoch ms), the figure and the final
   name to stderr, so a page can report its own timestamps through its title.
     window_title_watch <initial title> <command> [args...] */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The window's name (_NET_WM_NAME, else WM_NAME), or NULL; free() the result. */
static char *name_of(Display *d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != NULL && type == utf8) {
    char *out = strndup((char *)data, count);
    XFree(data);
    return out;
  }
  if (data) XFree(data);
  XTextProperty text;
  if (XGetWMName(d, w, &text) && text.value != NULL) {
    char *out = strndup((char *)text.value, text.nitems);
    XFree(text.value);
    return out;
  }
  return NULL;
}

static int ignore_errors(Display *d, XErrorEvent *e) {
  (void)d, (void)e;  /* a window may go away between the event and our request */
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <initial title> <command> [args...]\n", argv[0]);
    return 2;
  }
  const char *initial = argv[1];
  Display *d = XOpenDisplay(NULL);
  if (d == NULL) {
    fprintf(stderr, "window_title_watch: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);

  double start = now_ms();
  struct timespec real;
  clock_gettime(CLOCK_REALTIME, &real);
  double real_start = real.tv_sec * 1e3 + real.tv_nsec / 1e6;
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);  /* its own group: the web and network processes go with it */
    FILE *quiet = freopen("/dev/null", "w", stdout);  /* the figure is our only output */
    (void)quiet;
    dup2(STDOUT_FILENO, STDERR_FILENO);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int done = 0;
  while (!done) {
    if (!XPending(d)) {
      struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 100);
      if (waitpid(child, NULL, WNOHANG) == child) {
        fprintf(stderr, "window_title_watch: %s ended before renaming its window\n", argv[2]);
        return 1;
      }
      if (now_ms() - start > 30000) {
        fprintf(stderr, "window_title_watch: no renamed window after 30 s\n");
        kill(-child, SIGKILL);
        waitpid(child, NULL, 0);
        return 1;
      }
      continue;
    }
    XEvent ev;
    XNextEvent(d, &ev);
    Window w = 0;
    if (ev.type == CreateNotify) {
      w = ev.xcreatewindow.window;
      XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
    } else if (ev.type == PropertyNotify) {
      w = ev.xproperty.window;
    } else if (ev.type == MapNotify) {
      w = ev.xmap.window;
    } else {
      continue;
    }
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) continue;
    char *name = name_of(d, w);
    if (name != NULL && strncmp(name, initial, strlen(initial)) == 0 && strcmp(name, initial) != 0) {
      done = 1;
      if (getenv("WATCH_VERBOSE")) fprintf(stderr, "%.1f %.1f %s\n", real_start, now_ms() - start, name);
    }
    free(name);
  }
  printf("%.1f\n", now_ms() - start);
  kill(-child, SIGKILL);
  waitpid(child, NULL, 0);
  XCloseDisplay(d);
  return 0;
}
