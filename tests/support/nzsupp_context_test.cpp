// A security context started with the library's own network table: the
// table's start slot makes its network global from the profile, the context
// reads its trace level and wallet location through the table, and release
// stops the global again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nzsupp.h"
#include "platform/nlstd.h"
#include "platform/registry.h"
#include "support/nz_str.h"
#include "support/nz_trace.h"
#include "support/nzctx.h"
#include "support/nzsupp_frame.h"
#include "support/wallet_locator_policy.h"
#include "tests/peers/temp_dir.h"

namespace {

TEST(SupportContext, StartsReadsTracesAndStopsThroughTheTable) {
  qelreg_use_memory();
  qelzt::test::TempDir home;
  std::string admin = home.path() + "/network/admin";
  ASSERT_EQ(qelzt::test::run_command("mkdir -p '" + admin + "'"), 0);
  qelzt::test::write_file(admin + "/tavric.qel",
                          "TRACE_LEVEL_SERVER = 6\n"
                          "TRACE_DIRECTORY_SERVER = \"" + home.path() + "\"\n"
                          "TRACE_FILE_SERVER = ctx.trc\n"
                          "WALLET_LOCATION = (SOURCE=(METHOD=FILE)(METHOD_DATA=(DIRECTORY=?/wallets)))\n");
  setenv("QUELTA_HOME", home.path().c_str(), 1);
  unsetenv("QEL_SEC_WLT");

  nzctxInitParams params{};
  params.thread_mode = 1;
  params.net_table = &nzsupp_net_func_table;
  nzctx* ctx = nullptr;
  ASSERT_EQ(nzctx_initialize(&ctx, &params), 0u);
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(ctx->nlgbl, nullptr) << "slot 0 started a network global";
  ASSERT_NE(ctx->gbl, nullptr);
  ASSERT_NE(ctx->gbl->wallet_params, nullptr) << "the context keeps its wallet-location parameters";

  // trace_level_server is the same parameter: names ignore case.
  EXPECT_EQ(nztrclv_trace_level_on(ctx, 6), 1);
  EXPECT_EQ(nztrclv_trace_level_on(ctx, 7), 0);
  nztrcen_trace_entry(ctx, "nzdemo_entry", 5);

  nzwrlLocation store{};
  ASSERT_EQ(nziotstore(ctx, nullptr, &store), 0u);
  EXPECT_EQ(store.kind, 21u);
  EXPECT_EQ(std::string(store.path.text, store.path.length), home.path() + "/wallets/my_wallet.pxf");
  nzwrlfl_free_location(ctx, &store);
  EXPECT_EQ(std::string(ctx->state->crl_dir.text), home.path() + "/wallets/");

  std::string trace_path = nldtpath(nlgblftgt(ctx->nlgbl));
  ASSERT_EQ(nzctx_terminate(&ctx), 0u);
  EXPECT_EQ(ctx, nullptr);
  std::string t = qelzt::test::read_file(trace_path);
  EXPECT_NE(t.find("nzdemo_entry: entry\n"), std::string::npos) << t;
  EXPECT_NE(t.find("nzsuppwl_wallet_lookup: entry\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("Resulting value"), std::string::npos) << "level 15 is above the trace's 6";
  unsetenv("QUELTA_HOME");
}

}  // namespace
