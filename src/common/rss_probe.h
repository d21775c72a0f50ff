/*
 * Prints the process's resident memory and allocator totals to standard error, labelled with the
 * caller's text, when ZELVAN_RSS_PROBE is set.
 */
#pragma once
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
inline void rss_probe(const char* where) {
  if (!std::getenv("ZELVAN_RSS_PROBE")) return;
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long rss = 0, hwm = 0;
  while (f && std::fgets(line, sizeof line, f)) {
    if (!std::strncmp(line, "VmRSS:", 6)) rss = std::atol(line + 6);
    if (!std::strncmp(line, "VmHWM:", 6)) hwm = std::atol(line + 6);
  }
  if (f) std::fclose(f);
  /* The allocator reports bytes, divided below by 1024 to match the kB of /proc. */
  struct mallinfo2 mi = mallinfo2();
  std::fprintf(stderr, "PROBE %-28s rss %6ld hwm %6ld inuse %6zu free %6zu mmap %6zu\n", where, rss, hwm,
               mi.uordblks / 1024, mi.fordblks / 1024, mi.hblkhd / 1024);
}
