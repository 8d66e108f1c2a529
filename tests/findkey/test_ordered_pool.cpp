// The ordered worker pool that runs findkey's searches: results in input order whatever the
// threads' timing, early stops, threads that cannot start, and failing work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "findkey/ordered_pool.h"

namespace blowpipe::findkey {
namespace {

// A result that counts the live copies, so that a test sees every one made is also destroyed
// (findkey's results hold plaintext that their destructors overwrite).
struct Counted {
  explicit Counted(std::size_t index, std::atomic<int>& live) noexcept : index(index), live(&live) {
    ++live;
  }
  Counted(Counted&& other) noexcept : index(other.index), live(other.live) { ++*live; }
  Counted& operator=(Counted&& other) noexcept {
    index = other.index;
    return *this;
  }
  ~Counted() { --*live; }

  std::size_t index;
  std::atomic<int>* live;
};

// Starts the first `allowed` threads and then fails as a system short of threads does.
ThreadStarter StarterAllowing(int allowed, std::atomic<int>& attempts) {
  return [allowed, &attempts](std::function<void()> body) {
    if (attempts++ >= allowed) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
}

void PauseUpTo(std::chrono::microseconds most, std::size_t seed) {
  std::minstd_rand random(static_cast<std::uint32_t>(seed) + 1);
  std::this_thread::sleep_for(std::chrono::microseconds(random() % (most.count() + 1)));
}

// Runs `count` inputs whose work sleeps at random and returns the indices in the order they
// were consumed.
std::vector<std::size_t> ConsumedOrder(OrderedPool& pool, std::size_t count) {
  std::vector<std::size_t> order;
  pool.Run<int>(
      count,
      [](int&, std::size_t index) {
        PauseUpTo(std::chrono::microseconds(300), index);
        return index;
      },
      [&](std::size_t index) {
        order.push_back(index);
        return true;
      });
  return order;
}

std::vector<std::size_t> Indices(std::size_t count) {
  std::vector<std::size_t> indices(count);
  for (std::size_t i = 0; i < count; ++i) indices[i] = i;
  return indices;
}

TEST(OrderedPool, HandsResultsBackInInputOrderWhateverTheThreadsTiming) {
  for (const int threads : {1, 2, 8}) {
    OrderedPool pool(threads);
    EXPECT_EQ(ConsumedOrder(pool, 200), Indices(200)) << threads << " threads";
    EXPECT_EQ(pool.Workers(), threads);
  }
  // No more threads than inputs, and one input is done on the calling thread.
  OrderedPool pool(8);
  EXPECT_EQ(ConsumedOrder(pool, 3), Indices(3));
  EXPECT_EQ(pool.Workers(), 3);
  EXPECT_EQ(ConsumedOrder(pool, 1), Indices(1));
  EXPECT_EQ(pool.Workers(), 1);
  EXPECT_EQ(ConsumedOrder(pool, 0), Indices(0));
}

TEST(OrderedPool, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
  struct Case {
    int threads;
    std::size_t count;
    int allowed;  // threads the starter starts before it fails
    int workers;
    bool on_caller;  // the calling thread does all the work, and no thread is started
  };
  // One thread, or one input, is the calling thread's work: a thread of its own would cost its
  // stack and buys nothing.
  for (const Case& c :
       {Case{4, 50, 0, 1, true}, Case{4, 50, 1, 1, false}, Case{4, 50, 3, 3, false},
        Case{2, 50, 2, 2, false}, Case{1, 50, 1, 1, true}, Case{8, 1, 8, 1, true}}) {
    std::atomic<int> attempts{0};
    OrderedPool pool(c.threads, StarterAllowing(c.allowed, attempts));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::size_t> on_caller{0};
    std::vector<std::size_t> order;
    pool.Run<int>(
        c.count,
        [&](int&, std::size_t index) {
          if (std::this_thread::get_id() == caller) ++on_caller;
          return index;
        },
        [&](std::size_t index) {
          order.push_back(index);
          return true;
        });
    SCOPED_TRACE(testing::Message()
                 << c.threads << " threads, " << c.count << " inputs, " << c.allowed << " start");
    EXPECT_EQ(order, Indices(c.count));
    EXPECT_EQ(pool.Workers(), c.workers);
    EXPECT_EQ(on_caller.load(), c.on_caller ? c.count : 0);
    if (c.on_caller && c.allowed > 0) {
      EXPECT_EQ(attempts.load(), 0);
    }
  }
}

TEST(OrderedPool, StopsWhenTheConsumerSaysSoAndDestroysWhatItDidNotHandOver) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::atomic<int> live{0};
    std::atomic<int> worked{0};
    std::atomic<bool> consumed_first{false};
    std::vector<std::size_t> order;
    OrderedPool pool(threads);
    pool.Run<int>(
        10000,
        [&](int&, std::size_t index) {
          ++worked;
          // Past the first input the work waits until the consumer has stopped the run, so
          // that the threads cannot race through every input first.
          while (index > 0 && !consumed_first.load()) std::this_thread::yield();
          if (index > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return Counted(index, live);
        },
        [&](Counted&& result) {
          order.push_back(result.index);
          consumed_first = true;
          return false;
        });
    EXPECT_EQ(order, Indices(1));
    EXPECT_LT(worked.load(), 100);
    if (threads == 1) {
      EXPECT_EQ(worked.load(), 1);
    }
    EXPECT_EQ(live.load(), 0);
  }
}

TEST(OrderedPool, RaisesAWorkersExceptionAfterTheResultsBeforeIt) {
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::vector<std::size_t> order;
    OrderedPool pool(threads);
    try {
      pool.Run<int>(
          40,
          [](int&, std::size_t index) {
            PauseUpTo(std::chrono::microseconds(200), index);
            // The later failure may come first in time; the earlier one is raised.
            if (index == 7 || index == 9) throw std::runtime_error(std::to_string(index));
            return index;
          },
          [&](std::size_t index) {
            order.push_back(index);
            return true;
          });
      ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "7");
    }
    EXPECT_EQ(order, Indices(7));
  }
}

// Once a worker's input fails, nothing after it is consumed: its thread and the others take no
// further input. Input 0 holds one thread until the other, whose input 1 failed, has either
// ended or taken input 2, so the run's timing cannot hide a thread that goes on.
TEST(OrderedPool, TakesNoFurtherInputAfterAFailure) {
  std::mutex mutex;
  std::condition_variable changed;
  int ended = 0;
  std::vector<std::size_t> started;
  const ThreadStarter starter = [&](std::function<void()> body) {
    return std::thread([&, body = std::move(body)]() {
      body();
      const std::lock_guard lock(mutex);
      ++ended;
      changed.notify_all();
    });
  };
  OrderedPool pool(2, starter);
  EXPECT_THROW(pool.Run<int>(
                   100,
                   [&](int&, std::size_t index) {
                     std::unique_lock lock(mutex);
                     started.push_back(index);
                     changed.notify_all();
                     if (index == 1) throw std::runtime_error("input 1 fails");
                     if (index == 0) {
                       changed.wait(lock, [&]() {
                         return ended > 0 || std::any_of(started.begin(), started.end(),
                                                         [](std::size_t i) { return i > 1; });
                       });
                     }
                     return index;
                   },
                   [](std::size_t) { return true; }),
               std::runtime_error);
  const std::lock_guard lock(mutex);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, Indices(2));
}

TEST(OrderedPool, GivesEachThreadAStateOfItsOwnForItsWholeRun) {
  struct Tally {
    std::thread::id owner;
    int uses = 0;
  };
  std::atomic<int> foreign{0};
  std::atomic<int> uses{0};
  OrderedPool pool(4);
  pool.Run<Tally>(
      100,
      [&](Tally& tally, std::size_t index) {
        if (tally.uses++ == 0) tally.owner = std::this_thread::get_id();
        if (tally.owner != std::this_thread::get_id()) ++foreign;
        ++uses;
        PauseUpTo(std::chrono::microseconds(100), index);
        return tally.uses;
      },
      [](int) { return true; });
  EXPECT_EQ(foreign.load(), 0);
  EXPECT_EQ(uses.load(), 100);
}

}  // namespace
}  // namespace blowpipe::findkey
