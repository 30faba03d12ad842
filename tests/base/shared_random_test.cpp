// The shared generator draws another sequence in every run: each child here
// is a fresh run that has not drawn before.
#include "base/shared_random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

// The first draws of a run, as the translation salt draws them.
std::string FirstDrawsOfAFreshRun() {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    std::string digits;
    for (int i = 0; i < 12; ++i) digits += std::to_string(ombrix::SharedRandom(0, 9));
    const ssize_t written = ::write(pipeEnds[1], digits.data(), digits.size());
    ::_exit(written == static_cast<ssize_t>(digits.size()) ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  std::string digits;
  char buffer[64];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) digits.append(buffer, n);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return digits;
}

TEST(SharedRandom, EveryRunDrawsItsOwnSequence) {
  std::set<std::string> sequences;
  for (int run = 0; run < 4; ++run) {
    const std::string digits = FirstDrawsOfAFreshRun();
    ASSERT_EQ(digits.size(), 12u);
    sequences.insert(digits);
  }
  EXPECT_EQ(sequences.size(), 4u) << "runs repeat each other's draws";
}

TEST(SharedRandom, ASeedGivesItsSequenceAgain) {
  ombrix::SeedSharedRandom(1234);
  const int a = ombrix::SharedRandom(0, 1000000);
  ombrix::SeedSharedRandom(1234);
  EXPECT_EQ(ombrix::SharedRandom(0, 1000000), a);
}

}  // namespace
