// The process-wide text-buffer mark: own program, so no other test moves it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "security/pki/nzbed_render.h"

TEST(NzbedBufferSize, MarkOnlyGrowsAlsoUnderRacingRaises) {
  EXPECT_EQ(nzbedbs_buffer_size(nullptr, 0), 4096u);
  EXPECT_EQ(nzbedbs_buffer_size(nullptr, 3072), 4096u);
  EXPECT_EQ(nzbedbs_buffer_size(nullptr, 10000), 11024u);
  EXPECT_EQ(nzbedbs_buffer_size(nullptr, 0), 11024u);

  std::vector<std::thread> threads;
  std::vector<uint32_t> got(8);
  for (uint32_t i = 0; i < 8; ++i)
    threads.emplace_back([i, &got] {
      for (uint32_t k = 0; k < 1000; ++k) got[i] = nzbedbs_buffer_size(nullptr, 20000 + 1000 * i + k);
    });
  for (auto &t : threads) t.join();
  for (uint32_t i = 0; i < 8; ++i) EXPECT_GE(got[i], 20000 + 1000 * i + 999 + 1024);
  EXPECT_EQ(nzbedbs_buffer_size(nullptr, 0), 20000u + 7000 + 999 + 1024) << "the largest raise wins";

  EXPECT_EQ(nzbedbs_buffer_size(nullptr, 0xffffffffu), 0xffffffffu) << "saturates, never wraps";
  EXPECT_EQ(nzbedbs_buffer_size(nullptr, 5), 0xffffffffu);
}
