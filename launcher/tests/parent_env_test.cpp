// The parent's preparation: values inherited from its starter are removed,
// TAVRIN_ONEFILE_PARENT names this process.
#include <gtest/gtest.h>

#include <string>

#include "launcher/env_vars.h"
#include "launcher/parent_environment.h"
#include "launcher/tests/env_test_support.h"

namespace {

// Plants all five variables first, so each expectation can tell a change made by the call from a
// value that was absent all along; the directory variable is the control that must come through
// untouched.
TEST(ParentEnvironment, RemovesTheRunValuesAndSetsTheOwnProcessId) {
  scoped_env_var start(L"TAVRIN_ONEFILE_START", std::wstring(L"132000000000000000"));
  scoped_env_var time_us(L"TAVRIN_ONEFILE_TIME_US", std::wstring(L"000001"));
  scoped_env_var random(L"TAVRIN_ONEFILE_RANDOM", std::wstring(L"AAAAAAAAAAA"));
  scoped_env_var parent(L"TAVRIN_ONEFILE_PARENT", std::wstring(L" +17x"));
  scoped_env_var directory(L"TAVRIN_ONEFILE_DIRECTORY", std::wstring(L"C:\\kept"));

  prepare_parent_environment();

  EXPECT_EQ(system_env_value(L"TAVRIN_ONEFILE_START"), std::nullopt);
  EXPECT_EQ(system_env_value(L"TAVRIN_ONEFILE_TIME_US"), std::nullopt);
  EXPECT_EQ(system_env_value(L"TAVRIN_ONEFILE_RANDOM"), std::nullopt);
  // The planted value has a blank, a sign and a letter around its digits, so matching the exact
  // decimal text shows it was replaced whole.
  EXPECT_EQ(system_env_value(L"TAVRIN_ONEFILE_PARENT"), std::to_wstring(GetCurrentProcessId()));
  EXPECT_EQ(system_env_value(L"TAVRIN_ONEFILE_DIRECTORY"), std::wstring(L"C:\\kept"));
}

}  // namespace
