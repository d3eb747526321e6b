// Sharing the cell rows of a picture between this thread and a second one
// that is started once and then kept waiting for work.
//
// The cell rows are cut into chunks that both threads claim one at a time,
// so a thread slowed by the rest of the machine simply paints fewer. The
// calling thread never waits for the second one to start: when it is busy
// with another caller's picture, or has not picked the work up by the time
// every chunk is claimed, the caller paints the chunks itself. The same
// rule keeps a process forked while the second thread existed (which has
// no such thread) from waiting for it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "render/painters.h"

namespace strivane {
namespace {

// Pictures at least this large are shared: below it, waking the second
// thread and handing the work over cost more than half of the picture.
// (Measured: at 500 x 500 two threads took 0.72x the time of one, at
// 800 x 800 0.62x.)
constexpr std::int64_t kSharedPixels = 250'000;

// Chunks per thread: enough that one thread can take over from a slowed
// one, few enough that each starts its painter only a few times.
constexpr std::int64_t kChunksPerThread = 8;

struct Job {
  const std::function<void(std::int64_t, std::int64_t)>* paint = nullptr;
  std::int64_t cellRows = 0;
  std::int64_t chunkRows = 1;
  std::atomic<std::int64_t> next{0};  // the first cell row not yet claimed
  std::mutex failureMutex;
  std::exception_ptr failure;
  bool helperDone = false;  // under the helper's mutex

  // Claims and paints chunks until none is left; the first failure stops
  // every thread's claiming.
  void work() {
    for (;;) {
      const std::int64_t first = next.fetch_add(chunkRows, std::memory_order_relaxed);
      if (first >= cellRows) return;
      try {
        (*paint)(first, std::min(first + chunkRows, cellRows));
      } catch (...) {
        next.store(cellRows, std::memory_order_relaxed);
        const std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
        return;
      }
    }
  }
};

class Helper {
 public:
  Helper() : thread_([this] { loop(); }) { thread_.detach(); }

  // Offers `job` to the second thread; false when it is busy.
  bool offer(Job& job) {
    {
      const std::unique_lock lock(mutex_, std::try_to_lock);
      if (!lock.owns_lock() || busy_ || job_ != nullptr) return false;
      job_ = &job;
    }
    wake_.notify_one();
    return true;
  }

  // Returns once the second thread is done with `job`, or takes the offer
  // back when it never picked it up.
  void settle(Job& job) {
    std::unique_lock lock(mutex_);
    if (job_ == &job) {
      job_ = nullptr;
      return;
    }
    done_.wait(lock, [&] { return job.helperDone; });
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return job_ != nullptr; });
      Job* job = job_;
      job_ = nullptr;
      busy_ = true;
      lock.unlock();
      job->work();
      lock.lock();
      busy_ = false;
      job->helperDone = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job* job_ = nullptr;
  bool busy_ = false;
  std::thread thread_;
};

// The one second thread, started on first use and kept for the life of the
// process (never destroyed: it may be waiting when the process exits).
// nullptr when it cannot be started.
Helper* helper() {
  static Helper* const kept = []() -> Helper* {
    try {
      return new Helper;
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return kept;
}

}  // namespace

bool detail::sharesPicturesOf(std::int64_t pixels) {
  static const bool twoCores = std::thread::hardware_concurrency() >= 2;
  return pixels >= kSharedPixels && twoCores && helper() != nullptr;
}

void detail::shareCellRows(std::int64_t cellRows, std::int64_t pixels,
                           const std::function<void(std::int64_t, std::int64_t)>& paint) {
  if (cellRows <= 0) return;
  if (cellRows < 2 || !sharesPicturesOf(pixels)) {
    paint(0, cellRows);
    return;
  }
  Helper* second = helper();
  Job job;
  job.paint = &paint;
  job.cellRows = cellRows;
  job.chunkRows = std::max<std::int64_t>(1, cellRows / (2 * kChunksPerThread));
  const bool offered = second->offer(job);
  job.work();
  if (offered) second->settle(job);
  if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace strivane
