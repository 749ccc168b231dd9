/* Starts a program and watches its 960 x 680 window from the X server: when the window is
 * mapped, what its first frame shows, when it first shows the page as a reference capture
 * shows it, and how much memory the program's process tree holds. Usage:
 *   paint_probe capture REF_FILE SECONDS -- PROGRAM ARGS...
 *       save the settled look after SECONDS
 *   paint_probe capture-page REF_FILE SECONDS -- PROGRAM ARGS...
 *       the same for a program showing the launcher's page: the look is saved SECONDS after
 *       the start or SECONDS / 4 after the logo appeared, whichever is later (at most a minute)
 *   paint_probe measure REF_FILE SECONDS MEMORY_SECONDS -- PROGRAM ARGS...
 *       print map_ms, first_black (percent of pure black pixels in the first frame),
 *       black_frames (frames seen mostly black before the page), paint_ms (-1 when the page did
 *       not show within SECONDS), cpu_ms (processor time of the whole tree at the paint),
 *       rss_kb and pss_kb (summed over the tree MEMORY_SECONDS after the start), processes
 *   paint_probe first-frame OUT_PPM SECONDS -- PROGRAM ARGS...
 *       save the first frame after the window is mapped (binary PPM), watch until the logo of
 *       the launcher's page shows, print map_ms, first_black, black_frames, logo_ms (-1 when
 *       not within SECONDS) and pid (the program's process id), and leave the program running
 * The page counts as shown when the sampled rows match the reference and the box around the
 * title bar's logo matches it too: the rows alone would pass with the logo still missing.
 * Times are from the fork. capture and measure end the program with SIGTERM and wait for its
 * processes. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { WIDTH = 960, HEIGHT = 680, LINES = 5, TOLERANCE = 16 };
static const int LINE_Y[LINES] = {20, 120, 340, 560, 660};
/* The title bar's logo: 32 px high from y 4, from x 12, about 29 px wide; a margin around. */
enum { LOGO_X = 8, LOGO_Y = 2, LOGO_W = 40, LOGO_H = 36 };
enum { SAMPLES = LINES * WIDTH + LOGO_W * LOGO_H };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* The window's pixels as 0xRRGGBB values (rows, then the logo box). */
static void sample(XImage* img, unsigned* out) {
  unsigned* p = out;
  for (int l = 0; l < LINES; ++l)
    for (int x = 0; x < WIDTH; ++x) *p++ = (unsigned)(XGetPixel(img, x, LINE_Y[l]) & 0xffffff);
  for (int y = LOGO_Y; y < LOGO_Y + LOGO_H; ++y)
    for (int x = LOGO_X; x < LOGO_X + LOGO_W; ++x)
      *p++ = (unsigned)(XGetPixel(img, x, y) & 0xffffff);
}

/* Samples the window; false once it is gone. */
static int grab(Display* d, Window w, unsigned* out) {
  XImage* img = XGetImage(d, w, 0, 0, WIDTH, HEIGHT, AllPlanes, ZPixmap);
  if (img == NULL) return 0;
  sample(img, out);
  XDestroyImage(img);
  return 1;
}

static int close_enough(unsigned a, unsigned b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int delta = (int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff);
    if (delta < -TOLERANCE || delta > TOLERANCE) return 0;
  }
  return 1;
}

static double match_fraction(const unsigned* a, const unsigned* b, int from, int to) {
  int same = 0;
  for (int i = from; i < to; ++i) same += close_enough(a[i], b[i]);
  return (double)same / (to - from);
}

static int shows_page(const unsigned* cur, const unsigned* ref) {
  return match_fraction(cur, ref, 0, LINES * WIDTH) >= 0.97 &&
         match_fraction(cur, ref, LINES * WIDTH, SAMPLES) >= 0.98;
}

/* The logo is amber: some pixel of its box must be. */
static int logo_shown(const unsigned* cur) {
  for (int i = LINES * WIDTH; i < SAMPLES; ++i) {
    const unsigned r = cur[i] >> 16;
    const unsigned g = (cur[i] >> 8) & 0xff;
    const unsigned b = cur[i] & 0xff;
    if (r > 200 && g > 140 && g < 200 && b < 110) return 1;
  }
  return 0;
}

static int black_percent(const unsigned* cur) {
  int black = 0;
  for (int i = 0; i < SAMPLES; ++i) black += cur[i] == 0;
  return black * 100 / SAMPLES;
}

/* Waits for a top-level window of the launcher's size to be mapped. */
static Window wait_for_window(Display* d, double start, double limit_ms) {
  while (now_ms() - start < limit_ms) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != MapNotify || e.xmap.override_redirect) continue;
      XWindowAttributes a;
      if (XGetWindowAttributes(d, e.xmap.window, &a) && a.width == WIDTH && a.height == HEIGHT)
        return e.xmap.window;
    }
    usleep(1000);
  }
  return None;
}

/* Collects `root` and every descendant process id. */
static int tree(pid_t root, pid_t* pids, int max) {
  int n = 0;
  pids[n++] = root;
  for (int i = 0; i < n; ++i) {
    DIR* proc = opendir("/proc");
    struct dirent* e;
    while (proc && (e = readdir(proc)) != NULL && n < max) {
      pid_t pid = (pid_t)atoi(e->d_name);
      if (pid <= 0) continue;
      char path[64];
      char buf[512];
      snprintf(path, sizeof path, "/proc/%d/stat", pid);
      FILE* f = fopen(path, "r");
      if (!f) continue;
      size_t len = fread(buf, 1, sizeof buf - 1, f);
      fclose(f);
      buf[len] = 0;
      char* close_paren = strrchr(buf, ')');
      int ppid = 0;
      // Only numbers are read.
      // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling)
      if (close_paren && sscanf(close_paren + 2, "%*c %d", &ppid) == 1 && ppid == pids[i])
        pids[n++] = pid;
    }
    if (proc) closedir(proc);
  }
  return n;
}

static long field_kb(pid_t pid, const char* file, const char* key) {
  char path[64];
  char line[256];
  snprintf(path, sizeof path, "/proc/%d/%s", pid, file);
  FILE* f = fopen(path, "r");
  long value = 0;
  while (f && fgets(line, sizeof line, f)) {
    if (strncmp(line, key, strlen(key)) == 0) value = atol(line + strlen(key));
  }
  if (f) fclose(f);
  return value;
}

/* User plus system time of a process (all its threads) in milliseconds. */
static long cpu_ms(pid_t pid) {
  char path[64];
  char buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  size_t len = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[len] = 0;
  const char* close_paren = strrchr(buf, ')');
  unsigned long user = 0;
  unsigned long system = 0;
  // Only numbers are read.
  // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling)
  if (!close_paren || sscanf(close_paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                             &user, &system) != 2)
    return 0;
  return (long)((user + system) * 1000 / (unsigned long)sysconf(_SC_CLK_TCK));
}

static void sleep_until(double start, double at_ms) {
  const double left = at_ms - (now_ms() - start);
  if (left <= 0) return;
  const time_t seconds = (time_t)(left / 1e3);
  struct timespec wait = {seconds, (long)((left - (double)seconds * 1e3) * 1e6)};
  nanosleep(&wait, NULL);
}

static void end_program(pid_t child) {
  pid_t pids[64];
  const int n = tree(child, pids, 64);
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  for (int i = 1; i < n; ++i) { /* wait for the helpers to go with it */
    for (int tries = 0; tries < 500 && kill(pids[i], 0) == 0; ++tries) usleep(10000);
  }
}

/* Saves the window's first frame as a binary PPM and samples it. */
static int save_frame(const char* path, Display* d, Window w, unsigned* out) {
  XImage* img = XGetImage(d, w, 0, 0, WIDTH, HEIGHT, AllPlanes, ZPixmap);
  if (img == NULL) return 0;
  sample(img, out);
  FILE* f = fopen(path, "wb");
  if (f != NULL) {
    fprintf(f, "P6\n%d %d\n255\n", WIDTH, HEIGHT);
    for (int y = 0; y < HEIGHT; ++y) {
      for (int x = 0; x < WIDTH; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8),
                                      (unsigned char)p};
        fwrite(rgb, 1, 3, f);
      }
    }
    fclose(f);
  }
  XDestroyImage(img);
  return f != NULL;
}

/* A window that goes away between two looks is no reason to stop. */
static int ignore_x_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  const int measure = strcmp(mode, "measure") == 0;
  const int page = strcmp(mode, "capture-page") == 0;
  const int sep = measure ? 5 : 4;
  if (argc < sep + 2 || strcmp(argv[sep], "--") != 0 ||
      (!measure && !page && strcmp(mode, "capture") != 0 && strcmp(mode, "first-frame") != 0)) {
    fprintf(stderr,
            "usage: paint_probe capture|capture-page REF SECONDS -- PROGRAM ARGS...\n"
            "       paint_probe measure REF SECONDS MEMORY_SECONDS -- PROGRAM ARGS...\n"
            "       paint_probe first-frame OUT_PPM SECONDS -- PROGRAM ARGS...\n");
    return 2;
  }
  const double limit_ms = atof(argv[3]) * 1e3;
  const double memory_ms = measure ? atof(argv[4]) * 1e3 : 0;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "paint_probe: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  static unsigned ref[SAMPLES];
  static unsigned cur[SAMPLES];
  if (measure) {
    FILE* f = fopen(argv[2], "rb");
    if (!f || fread(ref, sizeof ref, 1, f) != 1) {
      fprintf(stderr, "paint_probe: cannot read %s\n", argv[2]);
      return 2;
    }
    fclose(f);
  }

  const double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[sep + 1], argv + sep + 1);
    _exit(127);
  }
  const Window w = wait_for_window(d, start, limit_ms);
  const double mapped = now_ms() - start;
  int status = 0;
  if (w == None) {
    fprintf(stderr, "paint_probe: no %dx%d window within %.0f ms\n", WIDTH, HEIGHT, limit_ms);
    if (measure) {
      printf(
          "map_ms=-1 first_black=-1 black_frames=0 paint_ms=-1 cpu_ms=0 rss_kb=0 pss_kb=0 "
          "processes=0\n");
    }
    status = 1;
  } else if (strcmp(mode, "first-frame") == 0) {
    if (!save_frame(argv[2], d, w, cur)) {
      XCloseDisplay(d);
      return 1;
    }
    const int first_black = black_percent(cur);
    int black_frames = first_black >= 50;
    double logo = -1;
    while (now_ms() - start < limit_ms && grab(d, w, cur)) {
      if (logo_shown(cur)) {
        logo = now_ms() - start;
        break;
      }
      black_frames += black_percent(cur) >= 50;
      usleep(2000);
    }
    printf("map_ms=%.1f first_black=%d black_frames=%d logo_ms=%.1f pid=%d\n", mapped, first_black,
           black_frames, logo, (int)child);
    XCloseDisplay(d);
    return 0;
  } else if (!measure) {
    double settled = limit_ms;
    if (page) {
      while (now_ms() - start < 60e3 && grab(d, w, cur) && !logo_shown(cur)) usleep(10000);
      const double appeared = now_ms() - start;
      if (appeared + limit_ms / 4 > settled) settled = appeared + limit_ms / 4;
    }
    sleep_until(start, settled);
    FILE* f = grab(d, w, cur) && (!page || logo_shown(cur)) ? fopen(argv[2], "wb") : NULL;
    if (f) {
      fwrite(cur, sizeof cur, 1, f);
      fclose(f);
    } else {
      status = 1;
    }
  } else {
    int first_black = -1;
    int black_frames = 0;
    double painted = -1;
    long cpu = 0;
    while (now_ms() - start < limit_ms && grab(d, w, cur)) {
      if (first_black < 0) first_black = black_percent(cur);
      if (shows_page(cur, ref)) {
        painted = now_ms() - start;
        /* Processor time is what load on a shared machine does not stretch. */
        pid_t pids[64];
        const int n = tree(child, pids, 64);
        for (int i = 0; i < n; ++i) cpu += cpu_ms(pids[i]);
        break;
      }
      black_frames += black_percent(cur) >= 50;
      usleep(2000);
    }
    sleep_until(start, memory_ms);
    pid_t pids[64];
    const int n = tree(child, pids, 64);
    long pss = 0;
    long rss = 0;
    for (int i = 0; i < n; ++i) {
      pss += field_kb(pids[i], "smaps_rollup", "Pss:");
      rss += field_kb(pids[i], "status", "VmRSS:");
    }
    printf(
        "map_ms=%.1f first_black=%d black_frames=%d paint_ms=%.1f cpu_ms=%ld rss_kb=%ld "
        "pss_kb=%ld processes=%d\n",
        mapped, first_black, black_frames, painted, cpu, rss, pss, n);
    status = painted < 0;
  }
  end_program(child);
  XCloseDisplay(d);
  return status;
}
