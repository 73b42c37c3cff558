// runParallel on threads that are kept from one call to the next, the same
// on every system: the platform layer's semaphores and threads do the rest.
#include <atomic>

#include "platform/platform.h"
#include "platform/tool_platform.h"

namespace morla::platform {

namespace {
struct ParallelJob {
  void (*body)(int, void*);
  void* context;
  int count;
  std::atomic<int> next{0};
  std::atomic<int> helping{0};  // kept threads not yet done with it
  std::atomic<int> unwoken{0};  // kept threads still to be woken for it
};

void work(ParallelJob& job) {
  for (int index; (index = job.next.fetch_add(1)) < job.count;) job.body(index, job.context);
}

// Threads kept from one call to the next: an extraction runs hundreds of
// short rounds, and starting fresh threads for each cost more than the work.
class KeptThreads {
 public:
  KeptThreads() { ready_ = go_.open(0) && done_.open(0); }

  void run(ParallelJob& job, int helpers) {
    // A call while the threads serve another (from inside a body) runs alone.
    if (!ready_ || busy_.exchange(true)) {
      work(job);
      return;
    }
    while (started_ < helpers && threads_[started_].start(loop, this)) ++started_;
    if (helpers > started_) helpers = started_;
    job.helping = helpers;
    job.unwoken = helpers;
    job_ = &job;
    wakeSome(job);
    work(job);
    if (helpers > 0) done_.wait();
    job_ = nullptr;
    busy_ = false;
  }

 private:
  // Each thread woken wakes two more: waking them all from one thread took
  // longer than a short round's work.
  void wakeSome(ParallelJob& job) {
    for (int i = 0; i < 2; ++i) {
      int left = job.unwoken.load();
      while (left > 0 && !job.unwoken.compare_exchange_weak(left, left - 1)) {
      }
      if (left <= 0) return;
      go_.post();
    }
  }

  static ThreadResult MORLA_THREAD_CALL loop(void* self) {
    auto* kept = static_cast<KeptThreads*>(self);
    for (;;) {
      kept->go_.wait();
      ParallelJob& job = *kept->job_;
      kept->wakeSome(job);
      work(job);
      if (job.helping.fetch_sub(1) == 1) kept->done_.post();
    }
  }

  static constexpr int kMaxThreads = 255;
  Semaphore go_;    // one post per kept thread wanted in the job
  Semaphore done_;  // posted by the last of them
  bool ready_ = false;
  Thread threads_[kMaxThreads];
  ParallelJob* job_ = nullptr;
  int started_ = 0;
  std::atomic<bool> busy_{false};
};
}  // namespace

void runParallel(int threads, int count, void (*body)(int, void*), void* context) {
  // Made once and never destroyed: its threads wait on it until the process ends.
  static KeptThreads* kept = new KeptThreads;
  ParallelJob job;
  job.body = body;
  job.context = context;
  job.count = count;
  if (threads > count) threads = count;
  kept->run(job, threads > 1 ? threads - 1 : 0);
}

}  // namespace morla::platform
