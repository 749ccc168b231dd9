/* Starts a program and measures, from the X server, how long until its centred 960 x 680
 * window shows the page as a reference capture shows it, how much processor time the program's
 * whole process tree had used by then, and how much memory the tree holds. Usage:
 *   paint_probe capture REF_FILE SECONDS -- PROGRAM ARGS...  (save the settled look)
 *   paint_probe measure REF_FILE SECONDS -- PROGRAM ARGS...  (print paint_ms, cpu_ms, pss_kb,
 *                                                             rss_kb, processes)
 * The program is ended with SIGTERM afterwards and its processes are waited for. */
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

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The sampled lines as 0xRRGGBB values. */
static void sample(Display* d, int x0, int y0, unsigned* out) {
  for (int l = 0; l < LINES; ++l) {
    XImage* img =
        XGetImage(d, DefaultRootWindow(d), x0, y0 + LINE_Y[l], WIDTH, 1, AllPlanes, ZPixmap);
    for (int x = 0; x < WIDTH; ++x)
      out[l * WIDTH + x] = img ? (unsigned)(XGetPixel(img, x, 0) & 0xffffff) : 0;
    if (img) XDestroyImage(img);
  }
}

static double match_fraction(const unsigned* a, const unsigned* b) {
  int same = 0;
  for (int i = 0; i < LINES * WIDTH; ++i) {
    int ok = 1;
    for (int shift = 0; shift < 24; shift += 8) {
      int da = (int)((a[i] >> shift) & 0xff) - (int)((b[i] >> shift) & 0xff);
      if (da < -TOLERANCE || da > TOLERANCE) ok = 0;
    }
    same += ok;
  }
  return (double)same / (LINES * WIDTH);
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
      char path[64], buf[512];
      snprintf(path, sizeof path, "/proc/%d/stat", pid);
      FILE* f = fopen(path, "r");
      if (!f) continue;
      size_t len = fread(buf, 1, sizeof buf - 1, f);
      fclose(f);
      buf[len] = 0;
      char* close_paren = strrchr(buf, ')');
      int ppid = 0;
      if (close_paren && sscanf(close_paren + 2, "%*c %d", &ppid) == 1 && ppid == pids[i])
        pids[n++] = pid;
    }
    if (proc) closedir(proc);
  }
  return n;
}

static long field_kb(pid_t pid, const char* file, const char* key) {
  char path[64], line[256];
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
  char path[64], buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  size_t len = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[len] = 0;
  const char* close_paren = strrchr(buf, ')');
  unsigned long user = 0, system = 0;
  if (!close_paren || sscanf(close_paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                             &user, &system) != 2)
    return 0;
  return (long)((user + system) * 1000 / (unsigned long)sysconf(_SC_CLK_TCK));
}

int main(int argc, char** argv) {
  if (argc < 6 || strcmp(argv[4], "--") != 0) {
    fprintf(stderr, "usage: paint_probe capture|measure REF_FILE SECONDS -- PROGRAM ARGS...\n");
    return 2;
  }
  const int capture = strcmp(argv[1], "capture") == 0;
  const double limit_ms = atof(argv[3]) * 1e3;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "paint_probe: no X display\n");
    return 2;
  }
  const int x0 = (DisplayWidth(d, DefaultScreen(d)) - WIDTH) / 2;
  const int y0 = (DisplayHeight(d, DefaultScreen(d)) - HEIGHT) / 2;
  static unsigned ref[LINES * WIDTH], cur[LINES * WIDTH];
  if (!capture) {
    FILE* f = fopen(argv[2], "rb");
    if (!f || fread(ref, sizeof ref, 1, f) != 1) {
      fprintf(stderr, "paint_probe: cannot read %s\n", argv[2]);
      return 2;
    }
    fclose(f);
  }

  static unsigned blank[LINES * WIDTH];
  sample(d, x0, y0, blank); /* the screen before the window exists */
  const double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  double painted = -1;
  long cpu = 0;
  if (capture) {
    struct timespec wait = {(time_t)(limit_ms / 1e3), 0};
    nanosleep(&wait, NULL);
    sample(d, x0, y0, cur);
    if (match_fraction(cur, blank) >= 0.97) {
      fprintf(stderr, "paint_probe: nothing painted after %.0f ms; no reference saved\n", limit_ms);
      painted = -2;
    }
    FILE* f = painted == -2 ? NULL : fopen(argv[2], "wb");
    if (f) {
      fwrite(cur, sizeof cur, 1, f);
      fclose(f);
    }
  } else {
    while (now_ms() - start < limit_ms) {
      sample(d, x0, y0, cur);
      if (match_fraction(cur, ref) >= 0.97) {
        painted = now_ms() - start;
        /* Processor time is what load on a shared machine does not stretch. */
        pid_t pids[64];
        const int n = tree(child, pids, 64);
        for (int i = 0; i < n; ++i) cpu += cpu_ms(pids[i]);
        break;
      }
      usleep(2000);
    }
    struct timespec settle = {1, 0}; /* let the processes settle before reading their memory */
    nanosleep(&settle, NULL);
    pid_t pids[64];
    int n = tree(child, pids, 64);
    long pss = 0, rss = 0;
    for (int i = 0; i < n; ++i) {
      pss += field_kb(pids[i], "smaps_rollup", "Pss:");
      rss += field_kb(pids[i], "status", "VmRSS:");
    }
    printf("paint_ms=%.1f cpu_ms=%ld pss_kb=%ld rss_kb=%ld processes=%d\n", painted, cpu, pss, rss,
           n);
  }
  pid_t pids[64];
  int n = tree(child, pids, 64);
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  for (int i = 1; i < n; ++i) { /* wait for the helpers to go with it */
    for (int tries = 0; tries < 500 && kill(pids[i], 0) == 0; ++tries) usleep(10000);
  }
  XCloseDisplay(d);
  return painted < 0 && (!capture || painted == -2) ? 1 : 0;
}
