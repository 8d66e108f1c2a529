// A small pool of worker threads that runs one function over the inputs 0..n-1 and hands the
// results back in the order of the inputs, on the calling thread, as soon as each is due.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace blowpipe::findkey {

// Starts a thread that runs `body`, or raises std::system_error (or std::bad_alloc) when the
// system cannot start one. Tests inject starters that fail.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// std::thread(body).
std::thread StartThread(std::function<void()> body);

class OrderedPool {
 public:
  // At most `threads` worker threads per run; with 1 (or fewer) the calling thread does all the
  // work itself.
  explicit OrderedPool(int threads, ThreadStarter start_thread = StartThread)
      : threads_(threads), start_thread_(std::move(start_thread)) {}

  // Calls `work(state, index)` for every index in 0..count-1, each exactly once unless the run
  // stops early, and `consume(result)` with each result in index order on the calling thread.
  // Each worker thread has a `State` of its own, value-initialized, for what it reuses from one
  // input to the next; the calling thread has one when it does the work.
  //
  // Indices are handed out in order and one that is handed out is always finished, so a due
  // result never waits on an input nobody took. The run stops early when `consume` returns
  // false: no further index is handed out and results made but not consumed are destroyed
  // before Run returns. An exception from `work` stops the run the same way: the results
  // before it are consumed, then it is raised here. Threads that cannot be started leave the
  // work to those that could, or to the calling thread alone. Every thread started is joined
  // before Run returns or raises, also when `consume` raises.
  template <typename State, typename Work, typename Consume>
  void Run(std::size_t count, Work&& work, Consume&& consume);

  // The threads that did the work of the last run: those started, or 1 for the calling thread.
  int Workers() const noexcept { return workers_; }

 private:
  int threads_;
  ThreadStarter start_thread_;
  int workers_ = 1;
};

namespace ordered_pool_detail {

// One input's result, or the exception its work raised.
template <typename Result>
struct Slot {
  std::optional<Result> result;
  std::exception_ptr failure;
  bool done = false;
};

template <typename Result, typename State, typename Work>
Slot<Result> Perform(Work& work, State& state, std::size_t index) noexcept {
  Slot<Result> slot;
  try {
    slot.result.emplace(work(state, index));
  } catch (...) {
    slot.failure = std::current_exception();
  }
  slot.done = true;
  return slot;
}

// What the threads of one run share. The destructor stops and joins them, so that nothing
// they use goes while they run.
template <typename Result, typename State, typename Work>
class SharedRun {
 public:
  SharedRun(std::size_t count, Work& work) : count_(count), work_(work), slots_(count) {}
  SharedRun(const SharedRun&) = delete;
  SharedRun& operator=(const SharedRun&) = delete;
  ~SharedRun() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
  }

  // Starts up to `wanted` threads and returns how many started.
  int Start(int wanted, const ThreadStarter& start_thread) noexcept {
    try {
      threads_.reserve(static_cast<std::size_t>(wanted));
      while (threads_.size() < static_cast<std::size_t>(wanted)) {
        threads_.push_back(start_thread([this]() noexcept { Serve(); }));
      }
    } catch (const std::exception&) {
      // std::system_error or std::bad_alloc: the threads started so far carry the run.
    }
    return static_cast<int>(threads_.size());
  }

  // The slot of `index` once its work is done: done here when no thread was started.
  Slot<Result> Take(std::size_t index, State& inline_state) {
    if (threads_.empty()) return Perform<Result>(work_, inline_state, index);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&]() { return slots_[index].done; });
    return std::move(slots_[index]);
  }

 private:
  void Serve() noexcept {
    State state{};
    while (!stop_.load()) {
      const std::size_t index = next_.fetch_add(1);
      if (index >= count_) return;
      Slot<Result> slot = Perform<Result>(work_, state, index);
      // Nothing after a failure is ever consumed: take no more inputs.
      if (slot.failure) stop_.store(true);
      {
        std::lock_guard lock(mutex_);
        slots_[index] = std::move(slot);
      }
      finished_.notify_all();
    }
  }

  const std::size_t count_;
  Work& work_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<Slot<Result>> slots_;  // under mutex_
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  // Last, so that the threads are joined (by the destructor) before anything else goes.
  std::vector<std::thread> threads_;
};

}  // namespace ordered_pool_detail

template <typename State, typename Work, typename Consume>
void OrderedPool::Run(std::size_t count, Work&& work, Consume&& consume) {
  using Result = std::invoke_result_t<Work&, State&, std::size_t>;
  static_assert(std::is_nothrow_default_constructible_v<State>,
                "a worker thread has nobody to report a failed State to");
  static_assert(
      std::is_nothrow_move_constructible_v<Result> && std::is_nothrow_move_assignable_v<Result>,
      "results move between threads under a lock");
  ordered_pool_detail::SharedRun<Result, State, std::remove_reference_t<Work>> run(count, work);
  const std::size_t wanted = std::min(count, static_cast<std::size_t>(std::max(threads_, 0)));
  workers_ = std::max(wanted > 1 ? run.Start(static_cast<int>(wanted), start_thread_) : 0, 1);
  State inline_state{};
  for (std::size_t index = 0; index < count; ++index) {
    ordered_pool_detail::Slot<Result> slot = run.Take(index, inline_state);
    if (slot.failure) std::rethrow_exception(slot.failure);
    if (!consume(std::move(*slot.result))) return;
  }
}

}  // namespace blowpipe::findkey
