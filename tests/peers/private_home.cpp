#include "tests/peers/private_home.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/peers/temp_dir.h"

namespace qelzt::test {
namespace {

bool write_text(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Gives this (single-threaded, forked) process its own user and mount
// namespaces, keeping its ids, and mounts stand_in over the home directory.
bool enter_private_home(const std::string& home, const std::string& stand_in) {
  const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  return write_text("/proc/self/setgroups", "deny") && write_text("/proc/self/uid_map", uid + " " + uid + " 1") &&
         write_text("/proc/self/gid_map", gid + " " + gid + " 1") &&
         mount(stand_in.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

void with_private_home(const std::string& home, const std::function<void()>& body) {
  constexpr int kRefused = 77;
  TempDir stand_in;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!enter_private_home(home, stand_in.path())) _exit(kRefused);
    body();
    std::fflush(nullptr);  // _exit would drop the buffered failure messages
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kRefused) return body();
  EXPECT_EQ(WEXITSTATUS(status), 0) << "checks in the private home failed (above)";
}

}  // namespace qelzt::test
