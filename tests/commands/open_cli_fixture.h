// A fixture for handler tests against an emulator: the interpreter with the
// tables the prompt offers, adapter qvd0 open, and its output recorded. The
// adapter is closed again at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api/api_emulator.h"
#include "api/fa_api.h"
#include "cli/fc_tables.h"
#include "commands/recording_cli.h"

class OpenCliTest : public ::testing::Test {
 protected:
  explicit OpenCliTest(const std::string& config) : emu(config) {}
  void SetUp() override {
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    cli.AddTablePointer(&CommandTableForNonAdpt);
    cli.AddTablePointer(&CommandTableForDki);
    cli.AddTablePointer(&CommandTableForStd);
    cli.SetCurrentContext();
    cli.SendLine(CFCString("open qvd0"));
    ASSERT_NE(cli.GetCommonInfo()->handle, nullptr) << cli.Out();
    cli.Clear();
  }
  void TearDown() override {
    if (cli.GetCommonInfo()->handle) FsaCloseAdapter(cli.GetCommonInfo()->handle);
  }

  ApiEmulator emu;
  RecordingCli cli;
};
