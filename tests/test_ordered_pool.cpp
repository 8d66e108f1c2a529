// The ordered worker pool that runs findkey's searches: results in input order whatever the
// threads' timing, early stops, threads that cannot start, and failing work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    int allowed;  // threads the starter starts before it fails
    int workers;
  };
  for (const Case& c : {Case{4, 0, 1}, Case{4, 1, 1}, Case{4, 3, 3}, Case{2, 2, 2}}) {
    std::atomic<int> attempts{0};
    OrderedPool pool(c.threads, StarterAllowing(c.allowed, attempts));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> on_caller{0};
    std::vector<std::size_t> order;
    pool.Run<int>(
        50,
        [&](int&, std::size_t index) {
          if (std::this_thread::get_id() == caller) ++on_caller;
          return index;
        },
        [&](std::size_t index) {
          order.push_back(index);
          return true;
        });
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.allowed << " start");
    EXPECT_EQ(order, Indices(50));
    EXPECT_EQ(pool.Workers(), c.workers);
    // The calling thread works only when no thread started at all.
    EXPECT_EQ(on_caller.load(), c.allowed == 0 ? 50 : 0);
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
