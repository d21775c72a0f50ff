// TaskRunner: where the commands that may block run, off the main thread.
//
// WorkerPool is the program's runner: a GLib thread pool with a few threads, grown on demand and
// shared by every command. Tasks must not wait on the main loop.
#pragma once

#include <glib.h>

#include <functional>

namespace zelvan {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void post(std::function<void()> task) = 0;
};

class WorkerPool : public TaskRunner {
 public:
  explicit WorkerPool(int max_threads = 8);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task) override;

 private:
  GThreadPool* pool_ = nullptr;
};

}  // namespace zelvan
