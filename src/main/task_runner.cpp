#include "main/task_runner.h"

namespace zelvan {

namespace {
void run_task(gpointer data, gpointer) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  delete task;
}
}  // namespace

WorkerPool::WorkerPool(int max_threads) {
  pool_ = g_thread_pool_new(run_task, nullptr, max_threads, FALSE, nullptr);
}

WorkerPool::~WorkerPool() {
  // Lets queued tasks finish so that every command still answers.
  g_thread_pool_free(pool_, FALSE, TRUE);
}

void WorkerPool::post(std::function<void()> task) {
  g_thread_pool_push(pool_, new std::function<void()>(std::move(task)), nullptr);
}

}  // namespace zelvan
