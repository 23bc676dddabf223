// The two roles of one launcher, end to end: the parent prepares the
// environment and unpacks, the child arrives at the same directory and hands
// over to the main module, and the parent removes the directory.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

// The "name=value" and "name absent" lines of the report module.
std::map<std::string, std::string> parse_report(const std::string &out) {
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = line.substr(equals + 1);
    } else if (line.size() > 7 && line.compare(line.size() - 7, 7, " absent") == 0) {
      values[line.substr(0, line.size() - 7)] = "<absent>";
    }
  }
  return values;
}

struct launcher_run {
  process_result result;
  std::map<std::string, std::string> report;
  std::wstring temp;
};

launcher_run run_report_launcher(const std::vector<std::wstring> &arguments,
                                 std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment = {}) {
  launcher_run run;
  run.temp = make_temp_dir(L"run");
  std::wstring launcher = fixture_path(L"report.exe");
  process_options options = launcher_start_options(launcher, make_command_line(launcher, arguments), run.temp);
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  run.result = run_process(options);
  run.report = parse_report(run.result.out);
  return run;
}

TEST(RunSequence, ParentAndChildMeetInTheSameTargetDirectory) {
  launcher_run run = run_report_launcher({L"--exit", L"7"});
  EXPECT_EQ(run.result.exit_code, 7u);
  EXPECT_EQ(run.result.err, "");

  // The child found its main module where the parent's values say the
  // parent unpacked it: {TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}.
  const auto &report = run.report;
  std::string expected_directory = narrow(run.temp) + "\\onefile_" + report.at("TAVRIN_ONEFILE_PARENT") + "_" +
                                   report.at("TAVRIN_ONEFILE_TIME_US") + "_" + report.at("TAVRIN_ONEFILE_RANDOM");
  EXPECT_EQ(report.at("module"), expected_directory + "\\report.dll");
  EXPECT_EQ(report.at("TAVRIN_ONEFILE_TIME_US").size(), 6u);
  EXPECT_EQ(report.at("TAVRIN_ONEFILE_RANDOM").size(), 11u);
  EXPECT_EQ(report.at("TAVRIN_ONEFILE_START"), "<absent>");
  EXPECT_EQ(report.at("TAVRIN_ONEFILE_DIRECTORY"), narrow(test_program_dir()) + "\\fixtures");
  EXPECT_EQ(report.at("TAVRIN_ORIGINAL_ARGV0"), narrow(fixture_path(L"report.exe")));
  EXPECT_EQ(report.at("TAVRIN_ONEFILE_PARENT"), std::to_string(run.result.process_id));

  // Nothing is left behind.
  EXPECT_TRUE(list_tree(run.temp).empty()) << narrow(list_tree(run.temp).front());
  remove_tree(run.temp);
}

TEST(RunSequence, InheritedTimeAndTokenValuesAreReplacedByFreshOnes) {
  launcher_run run = run_report_launcher({}, {{L"TAVRIN_ONEFILE_START", L"1"},
                                              {L"TAVRIN_ONEFILE_TIME_US", L"stale1"},
                                              {L"TAVRIN_ONEFILE_RANDOM", L"staleRandom"}});
  EXPECT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
  EXPECT_EQ(run.report.at("TAVRIN_ONEFILE_START"), "<absent>");
  EXPECT_NE(run.report.at("TAVRIN_ONEFILE_TIME_US"), "stale1");
  EXPECT_NE(run.report.at("TAVRIN_ONEFILE_RANDOM"), "staleRandom");
  EXPECT_EQ(run.report.at("TAVRIN_ONEFILE_RANDOM").size(), 11u);
  remove_tree(run.temp);
}

TEST(RunSequence, AFurtherRunFromInsideTheChildTakesTheChildRoleAndUnpacksNothing) {
  launcher_run run = run_report_launcher({L"--run-again", L"--exit", L"4"});
  EXPECT_EQ(run.result.exit_code, 4u) << run.result.out << run.result.err;
  EXPECT_EQ(run.report.at("again_exit"), "5");
  // The further run loaded the main module from the same directory, and the
  // file removed before it started was not unpacked again.
  EXPECT_EQ(run.report.at("again_notes"), "missing");
  size_t first = run.result.out.find("module=");
  size_t second = run.result.out.find("module=", first + 1);
  ASSERT_NE(second, std::string::npos) << run.result.out;
  EXPECT_EQ(run.result.out.substr(first, run.result.out.find('\n', first) - first),
            run.result.out.substr(second, run.result.out.find('\n', second) - second));
  EXPECT_TRUE(list_tree(run.temp).empty());
  remove_tree(run.temp);
}

TEST(RunSequence, AListWithoutFileRecordsEndsTheChildWithAnError) {
  std::wstring temp = make_temp_dir(L"norecords");
  std::wstring launcher = fixture_path(L"no_records.exe");
  process_result result = run_process(launcher_start_options(launcher, make_command_line(launcher, {}), temp));
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "Error, attached data holds no main module.\r\n");
  EXPECT_TRUE(list_tree(temp).empty());
  remove_tree(temp);
}

}  // namespace
