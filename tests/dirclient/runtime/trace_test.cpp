// The trace filter, the log, server-tool log files and the hex dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dirclient/runtime/gslu_context.h"
#include "dirclient/runtime/gslu_hexdump.h"
#include "dirclient/runtime/gslu_trace.h"
#include "tests/peers/temp_dir.h"

namespace {

using qelzt::test::read_file;
using qelzt::test::TempDir;

// Sends the process's standard error to a file while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string &path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST(TraceFilter, OnlyErrorLinesPassTheFixedMask) {
  EXPECT_EQ(gslutLevelMask(), 0x4000u);
  struct Case {
    uint32_t level;
    int passes_off, passes_on;
  } cases[] = {
      {GSLU_TRC_ERROR, 1, 1}, {GSLU_TRC_ALWAYS, 1, 1}, {GSLU_TRC_TRANSPORT, 0, 0},
      {GSLU_TRC_PACKET, 0, 0}, {GSLU_TRC_FUNC, 0, 0},  {0x4001, 0, 1},  // shares the mask bit
  };
  for (const auto &c : cases) EXPECT_EQ(gslutLevelPasses(c.level), c.passes_off) << c.level;
  gslutSwitchOn();
  for (const auto &c : cases) EXPECT_EQ(gslutLevelPasses(c.level), c.passes_on) << c.level;
}

TEST(TraceLog, ErrorLineReachesTheLogAndTransportDetailDoesNot) {
  TempDir dir;
  GSLUCTX *ctx = gsluGetCtx();
  ASSERT_NE(ctx, nullptr);
  gslutSwitchOn();
  StderrCapture cap(dir.file("stderr"));
  int32_t code = 81;
  EXPECT_EQ(gslutTraceCtx(nullptr, GSLU_TRC_ERROR, "connect failed: %d %s\n", GSLU_TYPE_INT, &code, GSLU_TYPE_TEXT,
                          nullptr, GSLU_TYPE_END),
            0);
  EXPECT_EQ(gslutTraceCtx(nullptr, GSLU_TRC_TRANSPORT, "transport detail %d\n", GSLU_TYPE_INT, &code, GSLU_TYPE_END),
            0);
  EXPECT_EQ(gslutPrintf(GSLU_TRC_ERROR, "printf %s %u\n", "form", 7u), 0);
  EXPECT_EQ(gslutPrintf(GSLU_TRC_TRANSPORT, "printf dropped\n"), 0);
  EXPECT_EQ(gslutWriteLine(nullptr, 0, "written %s\n", nullptr), 0);
  std::string log = cap.text();
  EXPECT_EQ(log, "connect failed: 81 <null arg>\nprintf form 7\nwritten <null arg>\n");
}

TEST(TraceLog, ServerToolLogsToItsOwnStampedFileAndReopensIt) {
  TempDir home;
  ::setenv("QUELTA_HOME", home.path().c_str(), 1);
  ClientCtx *h = nullptr;
  ASSERT_EQ(gslucCreateClientCtx(&h), 0);
  GSLUCTX *ctx = gslucGetCtx(h);
  gsluCtxSetToolType(ctx, 7, 3);
  gslutOpenLogFile(ctx);
  std::string name = gsluCtxLogName(ctx);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.rfind(home.path() + "/ldap/log/", 0), 0u) << name;

  gslutTraceCtx(ctx, GSLU_TRC_ERROR, "first\n", GSLU_TYPE_END);
  std::string text = read_file(name);
  // "YYYY/MM/DD:HH:MM:SS * first\n"
  ASSERT_EQ(text.size(), 19u + 3u + 6u) << text;
  EXPECT_EQ(text.substr(4, 1), "/");
  EXPECT_EQ(text.substr(10, 1), ":");
  EXPECT_EQ(text.substr(19), " * first\n");

  ::unlink(name.c_str());
  gslutTraceCtx(ctx, GSLU_TRC_ERROR, "second\n", GSLU_TYPE_END);
  text = read_file(name);  // recreated
  EXPECT_EQ(text.substr(19), " * second\n");
  gslucFreeClientCtx(&h);
  ::unsetenv("QUELTA_HOME");
}

TEST(HexDump, SixteenBytesALine) {
  unsigned char bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>('A' + i);
  bytes[1] = 0x9c;
  bytes[17] = 0x00;
  auto lines = gslu::hex_dump_lines(bytes, sizeof bytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 16u * 3);
  EXPECT_EQ(lines[0].substr(0, 6), " A 9c ");
  EXPECT_EQ(lines[1], " Q 00  S  T ");
  EXPECT_TRUE(gslu::hex_dump_lines(bytes, 0).empty());
  EXPECT_EQ(gsluHexDump(nullptr, bytes, -1), 0);
}

}  // namespace

namespace {

std::string g_last_line;
int keep_line(GSLUCTX *, void *, uint32_t, const char *line) {
  g_last_line = line;
  return 0;
}

TEST(TraceFormat, TypedPairsAndBoundedLines) {
  ClientCtx *h = nullptr;
  ASSERT_EQ(gslucCreateClientCtx(&h), 0);
  GsluCallbackTable t{};
  t.trace = keep_line;
  GsluCallbacks cbs{&t, nullptr};
  ASSERT_EQ(gslucSetupClientCtx(h, 1, &cbs, nullptr), 0);
  GSLUCTX *ctx = gslucGetCtx(h);
  uint32_t count = 4000000000u;
  int32_t neg = -1, err = 104;
  gslutTraceCtx(ctx, GSLU_TRC_ERROR, "%u|%d|%x|%5d|%-3s|%%|%d\n", GSLU_TYPE_COUNT, &count, GSLU_TYPE_INT, &neg,
                GSLU_TYPE_INT, &neg, GSLU_TYPE_ERRNO, &err, GSLU_TYPE_TEXT, "a", GSLU_TYPE_END);
  EXPECT_EQ(g_last_line, "4000000000|-1|ffffffff|  104|a  |%|<null arg>\n");  // the last pair is missing
  std::string big(5000, 'L');
  gslutTraceCtx(ctx, GSLU_TRC_ERROR, "%s", GSLU_TYPE_TEXT, big.c_str(), GSLU_TYPE_END);
  EXPECT_EQ(g_last_line, std::string(1023, 'L'));  // cut to the line buffer, never past it
  gslucFreeClientCtx(&h);
}

}  // namespace
