// The program as a whole, run as a child process from a directory of its
// own, for the failures that end it before any browser starts.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/system_message.h"
#include "platform/temp_dir.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> dir = makeTempDirectory("portal-login-test-");
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    // The program reports its directory as the system resolves it.
    dir_ = fs::canonical(dir.value()).string();
    exe_ = dir_ + "/portal-login";
    fs::copy_file(PORTAL_LOGIN_EXE, exe_);
  }
  void TearDown() override {
    if (!dir_.empty()) removeTree(dir_);
  }

  void writeConfig(const std::string& bytes) { std::ofstream(dir_ + "/config.json", std::ios::binary) << bytes; }

  // Runs the program and checks that it failed with exactly one fatal line
  // carrying `message`.
  void expectFatal(const std::string& message, const std::vector<std::string>& args = {}) {
    ProgramOutput result = runProgram(exe_, args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    static const std::regex header(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    const std::size_t headerSize = 20;
    ASSERT_GT(result.err.size(), headerSize) << result.err;
    EXPECT_TRUE(std::regex_match(result.err.substr(0, headerSize), header)) << result.err;
    EXPECT_EQ(result.err.substr(headerSize), "FATAL: " + message + "\n");
  }

  std::string dir_;
  std::string exe_;
};

TEST_F(ProgramStartTest, MissingConfigNamesItsFullPath) {
  const std::string path = dir_ + "/config.json";
  expectFatal("open " + path + ": " + systemMessage(ENOENT));
}

TEST_F(ProgramStartTest, UnreadableConfigIsAReadError) {
  fs::create_directory(dir_ + "/config.json");
  expectFatal("read " + dir_ + "/config.json: " + systemMessage(EISDIR));
}

TEST_F(ProgramStartTest, BadConfigEndsWithItsDecodingError) {
  const struct {
    std::string config;
    std::string message;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{\"username\":\"u\",\"password\":\"p\"}",
       "invalid character '\xC3\xAF' looking for beginning of value"},
      {R"({"username":42,"password":"p"})", "cannot decode number into Config.username of type string"},
      {"{\"username\":\"u\",\"password\":\"p\"}\nx", "invalid character 'x' after top-level value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("config: " + c.config);
    writeConfig(c.config);
    expectFatal(c.message);
  }
}

TEST_F(ProgramStartTest, AnUnknownArgumentEndsTheRunBeforeTheConfigIsRead) {
  // No config.json at all: the argument is refused first.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--stay"}, R"(unknown option "--stay")"},
      {{"--stay-signed-in", "-v"}, R"(unknown option "-v")"},
      {{"--help", ""}, R"(unknown option "")"},
      {{"jürgen \"x\""}, R"(unknown option "jürgen \"x\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectFatal(c.message, c.args);
  }
}

TEST_F(ProgramStartTest, HelpAndVersionPrintOnStandardOutputAndExitZero) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ProgramOutput result = runProgram(exe_, {option});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    if (std::string(option) == "--help") {
      EXPECT_NE(result.out.find("--stay-signed-in"), std::string::npos) << result.out;
    } else {
      EXPECT_TRUE(std::regex_match(result.out, std::regex("portal-login \\d+\\.\\d+\\.\\d+\n"))) << result.out;
    }
  }
}

}  // namespace
}  // namespace portal
