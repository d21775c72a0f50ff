// Runs a command and saves its /proc/<pid>/io counters as they stand when it has exited.
//
//   io_counted_run IO_FILE COMMAND [ARG...]
//
// The counters vanish once the process is reaped, and a shell reaps at once; so this waits for
// the exit without reaping (WNOWAIT), copies the zombie's counters (the whole thread group's,
// exited threads included) to IO_FILE, and then reaps. Exits with the command's status.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IO_FILE COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "io_counted_run: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      std::perror("waitid");
      return 1;
    }
  }
  std::ifstream io("/proc/" + std::to_string(child) + "/io");
  std::stringstream counters;
  counters << io.rdbuf();
  std::ofstream out(argv[1]);
  out << counters.str();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!io || !out) {
    std::fprintf(stderr, "io_counted_run: could not copy the counters of %s to %s\n", argv[2], argv[1]);
    return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
