/*
 * Checks the queue that carries events from emitting threads to the page, which receives them in
 * batches as one JSON array of name and payload pairs. An event is kept only while its name has a
 * listener, except that emit_when_listened holds it until the first one registers. The callback
 * given to the queue is called when events start to wait, and take_batch empties the queue so that
 * the next event calls it again. Names and payloads are checked before anything is queued.
 */
#include "main/event_queue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "main/event_name.h"

namespace zelvan {
namespace {

TEST(EventName, OnlyLettersDigitsAndFourMarks) {
  struct Case {
    const char* why;
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"the program's own names", "extraction-event", true},
      {"all allowed marks", "a-b/c:d_e9", true},
      {"a blank", "extraction event", false},
      {"a dot", "extraction.event", false},
      {"quote could break out of a script", "x\"y", false},
      {"non-ASCII letter", "رویداد", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.why;
  auto refused = check_event_name("bad name");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
}

TEST(EventQueue, KeepsOnlyListenedEventsInEmissionOrderWithOneWakePerBurst) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  queue.emit("extraction-event", R"({"type":"started"})");  // nobody listens yet: not kept
  ASSERT_TRUE(queue.add_listener("extraction-event"));
  ASSERT_TRUE(queue.add_listener("diagnostic-report-ready"));
  queue.emit("extraction-event", R"({"n":1})");
  queue.emit("diagnostic-report-ready", R"({"reportPath":"/o/r.json"})");
  queue.emit("other", "1");
  queue.emit("extraction-event", R"({"n":2})");
  // Four events were emitted since the listeners came and three were kept, but only the first of
  // them found the queue empty.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(
      queue.take_batch(),
      R"([["extraction-event",{"n":1}],["diagnostic-report-ready",{"reportPath":"/o/r.json"}],["extraction-event",{"n":2}]])");
  EXPECT_EQ(queue.take_batch(), "");
  queue.emit("extraction-event", "null");
  EXPECT_EQ(wakes, 2) << "the next burst wakes the main thread again";
}

TEST(EventQueue, AnEventForLaterWaitsForItsFirstListenerAndSurvivesAReload) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  queue.emit_when_listened("recordings-added", R"({"paths":["/r/1.ts"]})");
  queue.emit_when_listened("recordings-added", R"({"paths":["/r/2.ts"]})");
  queue.emit_when_listened("recordings-added", "not json");  // refused, never held
  queue.reset();                                             // the page loads again before it listens
  EXPECT_EQ(wakes, 0);
  EXPECT_EQ(queue.take_batch(), "");
  ASSERT_TRUE(queue.add_listener("recordings-added"));
  // The new listener releases both held events together, in the order they were emitted, with a
  // single wake for the two.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.take_batch(),
            R"([["recordings-added",{"paths":["/r/1.ts"]}],["recordings-added",{"paths":["/r/2.ts"]}]])");
  ASSERT_TRUE(queue.add_listener("recordings-added"));
  EXPECT_EQ(queue.take_batch(), "") << "held events go to the page once";
  queue.emit_when_listened("recordings-added", R"({"paths":[]})");
  EXPECT_EQ(queue.take_batch(), R"([["recordings-added",{"paths":[]}]])")
      << "with a listener it goes at once";
}

TEST(EventQueue, ListenersCountAndResetForgetsEverything) {
  EventQueue queue([] {});
  ASSERT_TRUE(queue.add_listener("e"));
  ASSERT_TRUE(queue.add_listener("e"));
  // Two registrations less one leave a count of 1, so events are still kept; the second removal
  // brings it to 0 and the next event is dropped.
  queue.remove_listener("e");
  queue.emit("e", "1");
  EXPECT_EQ(queue.take_batch(), R"([["e",1]])") << "one of two handlers is still registered";
  queue.remove_listener("e");
  queue.emit("e", "2");
  EXPECT_EQ(queue.take_batch(), "");
  ASSERT_TRUE(queue.add_listener("e"));
  queue.emit("e", "3");
  // Takes away both the waiting event and the registration, so the "4" emitted afterwards is not
  // kept either. Only events held by emit_when_listened outlast a reset.
  queue.reset();  // the page reloaded
  EXPECT_EQ(queue.take_batch(), "");
  queue.emit("e", "4");
  EXPECT_EQ(queue.take_batch(), "");
}

TEST(EventQueue, RefusesBadNamesAndPayloadsThatAreNotOneValue) {
  EventQueue queue([] {});
  ASSERT_TRUE(queue.add_listener("e"));
  EXPECT_FALSE(queue.add_listener("a b"));
  // Payloads stand in the batch as JSON, not as quoted text, so each must be exactly one value:
  // the extra "]" would close the batch's array early, and "1 2" would put two values in one
  // place.
  EXPECT_FALSE(queue.try_emit("e", R"({"a":1})"
                                   "]"));
  EXPECT_FALSE(queue.try_emit("e", "1 2"));
  EXPECT_FALSE(queue.try_emit("e", "\"\xff\""));  // not UTF-8: the page could not receive it
  EXPECT_FALSE(queue.try_emit("a\"b", "1"));
  EXPECT_EQ(queue.take_batch(), "");
}

TEST(EventQueue, EachThreadsEventsStayInOrder) {
  EventQueue queue([] {});
  ASSERT_TRUE(queue.add_listener("e"));
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while the threads are already running.
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i)
        queue.emit("e", "[" + std::to_string(t) + "," + std::to_string(i) + "]");
    });
  }
  // Drain while the threads are still emitting, as the main loop would.
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  // Runs until all 4 × 2000 = 8000 events have been seen, however they are split into batches.
  while (seen < kThreads * kEach) {
    const std::string batch = queue.take_batch();
    // With nothing waiting, the batch is an empty text and not "[]", and nlohmann's parse would
    // throw on it.
    if (batch.empty()) {
      std::this_thread::yield();
      continue;
    }
    for (const auto& entry : nlohmann::json::parse(batch)) {
      // An entry is [name, payload] and the payload is [thread, number], so entry[1][0] is the
      // thread and entry[1][1] its number.
      const int t = entry[1][0];
      const int i = entry[1][1];
      // Each thread counts up from 0, so a lost, repeated or swapped event shows as a wrong
      // number. Nothing is asked about the order between threads.
      ASSERT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
      ++seen;
    }
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << "thread " << t;
}

}  // namespace
}  // namespace zelvan
