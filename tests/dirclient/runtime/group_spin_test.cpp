// The group wait that checks without sleeping first: what it reports is what
// the sleeping wait reports, its check never outlasts the time-out, and its
// bound follows how fast the answers come.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dirclient/runtime/sgslu_group.h"
#include "dirclient/runtime/sgslu_spin.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd)); }
  ~Pair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
};

bool one_processor() { return sgsluSpinnersAllowed() == 0; }

// Processor time of the calling thread.
std::chrono::nanoseconds thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

class SpunWait : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, sgslufsgiGroupInit(nullptr, &readgroup_, 0));
    ASSERT_EQ(0, sgslufsgiGroupInit(nullptr, &work_, 0));
    quiet_ep_ = CommEndpoint{quiet_.fd[0], 0, GSLU_EP_OPEN, {0}, 0};
    talk_ep_ = CommEndpoint{talk_.fd[0], 0, GSLU_EP_OPEN, {0}, 0};
    sgslunGroupAdd(nullptr, readgroup_, &quiet_ep_);
    sgslunGroupAdd(nullptr, readgroup_, &talk_ep_);
  }
  void TearDown() override {
    sgslufGroupFree(nullptr, &readgroup_);
    sgslufGroupFree(nullptr, &work_);
  }
  int wait(uint32_t timeout_ms) {
    sgslunGroupCopy(work_, readgroup_);
    return sgslunpGroupPollSpun(nullptr, work_, timeout_ms, &state_);
  }
  void drain() {
    char b[64];
    while (::recv(talk_.fd[0], b, sizeof b, MSG_DONTWAIT) > 0) {
    }
  }
  Pair quiet_, talk_;
  CommEndpoint quiet_ep_{}, talk_ep_{};
  DescriptorGroup *readgroup_ = nullptr, *work_ = nullptr;
  SgsluSpinState state_{};
};

TEST_F(SpunWait, ReportsOnlyTheReadyMembersAsThePollDoes) {
  ASSERT_EQ(1, ::write(talk_.fd[1], "x", 1));
  EXPECT_EQ(SGSLU_WAIT_READY, wait(1000));
  ASSERT_EQ(1u, work_->count);
  EXPECT_EQ(talk_.fd[0], work_->fds[0]);
  EXPECT_EQ(1, work_->ready);
  EXPECT_EQ(0u, state_.slow_answers);
  // A hang-up counts as readable, so the reader sees it.
  drain();
  ::shutdown(talk_.fd[1], SHUT_WR);
  EXPECT_EQ(SGSLU_WAIT_READY, wait(1000));
  EXPECT_EQ(1, sgslunGroupIsSet(nullptr, work_, &talk_ep_));
  EXPECT_EQ(0, sgslunGroupIsSet(nullptr, work_, &quiet_ep_));
}

TEST_F(SpunWait, CheckWithoutWaitingLeavesAnIdleGroupWhole) {
  sgslunGroupCopy(work_, readgroup_);
  EXPECT_EQ(SGSLU_WAIT_TIMEOUT, sgslufpGroupCheck(work_));
  EXPECT_EQ(2u, work_->count);  // the next check or wait still sees both
  ASSERT_EQ(1, ::write(talk_.fd[1], "x", 1));
  EXPECT_EQ(SGSLU_WAIT_READY, sgslufpGroupCheck(work_));
  EXPECT_EQ(1u, work_->count);
  EXPECT_EQ(3, sgslufpGroupCheck(nullptr));
}

TEST_F(SpunWait, TimeOutIsKeptWhateverTheCheck) {
  for (uint32_t ms : {1u, 30u}) {
    auto t0 = Clock::now();
    EXPECT_EQ(SGSLU_WAIT_TIMEOUT, wait(ms));
    auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::microseconds(ms * 1000 - 500)) << ms;
    EXPECT_LT(took, std::chrono::milliseconds(ms + 500)) << ms;
  }
  EXPECT_EQ(3, sgslunpGroupPollSpun(nullptr, nullptr, 10, &state_));
  // Without a state it is the plain wait.
  ASSERT_EQ(1, ::write(talk_.fd[1], "x", 1));
  sgslunGroupCopy(work_, readgroup_);
  EXPECT_EQ(SGSLU_WAIT_READY, sgslunpGroupPollSpun(nullptr, work_, 1000, nullptr));
}

TEST_F(SpunWait, SlowAnswersCutTheCheckToNothingAndAFastOneRestoresIt) {
  if (one_processor()) GTEST_SKIP() << "one processor: the wait never checks without sleeping";
  // An answer long after the bound counts as slow.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(1, ::write(talk_.fd[1], "x", 1));
  });
  EXPECT_EQ(SGSLU_WAIT_READY, wait(0));
  late.join();
  EXPECT_EQ(1u, state_.slow_answers);
  drain();
  // So does no answer; the count stops at the cap, where a wait sleeps at
  // once.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(SGSLU_WAIT_TIMEOUT, wait(1));
  EXPECT_EQ(SGSLU_SPIN_SLOW_CAP, state_.slow_answers);
  // An answer that is there at once starts over with the full bound (a
  // wait that lost the processor for longer than the bound counts as slow,
  // so a loaded machine may need another try).
  for (int i = 0; i < 5 && state_.slow_answers != 0; ++i) {
    ASSERT_EQ(1, ::write(talk_.fd[1], "x", 1));
    EXPECT_EQ(SGSLU_WAIT_READY, wait(1000));
    drain();
  }
  EXPECT_EQ(0u, state_.slow_answers);
}

// Only so many threads spin at once: a wait that finds every place taken
// sleeps at once, so a busy client leaves processors to the server.
TEST_F(SpunWait, AWaitWithEveryPlaceTakenSleepsAtOnce) {
  const uint32_t allowed = sgsluSpinnersAllowed();
  if (allowed == 0) GTEST_SKIP() << "one processor: no thread spins";
  // What a wait that sleeps at once costs this thread, in this build.
  auto cpu0 = thread_cpu();
  EXPECT_EQ(SGSLU_WAIT_TIMEOUT, sgslunpGroupPoll(nullptr, work_, 1));
  const auto sleeper = thread_cpu() - cpu0;
  for (uint32_t i = 0; i < allowed; ++i) ASSERT_EQ(1, sgsluSpinSlotTake()) << i;
  EXPECT_EQ(0, sgsluSpinSlotTake());
  cpu0 = thread_cpu();
  EXPECT_EQ(SGSLU_WAIT_TIMEOUT, wait(30));
  // A spin would have burnt most of 200 microseconds on top.
  EXPECT_LT(thread_cpu() - cpu0 - sleeper, std::chrono::microseconds(150));
  sgsluSpinSlotGive();
  EXPECT_EQ(1, sgsluSpinSlotTake());
  for (uint32_t i = 0; i < allowed; ++i) sgsluSpinSlotGive();
}

}  // namespace
