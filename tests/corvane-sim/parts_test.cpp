// SPDX-License-Identifier: MIT
// corvane-sim's parts in-process: the private directory goes with its owner
// however the set-up stops, and the argument parser hands its verdict back
// instead of ending the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "args.h"
#include "workspace.h"

namespace fs = std::filesystem;
using namespace corvane_sim_tool;

namespace {

// TMPDIR pointed at a fresh directory for the test's life.
class CorvaneSimWorkspace : public ::testing::Test {
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/corvane-sim-parts-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		root_ = pattern;
		const char *old = std::getenv("TMPDIR");
		old_tmpdir_ = old ? old : "";
		had_tmpdir_ = old != nullptr;
		setenv("TMPDIR", root_.c_str(), 1);
	}
	void TearDown() override
	{
		if (had_tmpdir_)
			setenv("TMPDIR", old_tmpdir_.c_str(), 1);
		else
			unsetenv("TMPDIR");
		fs::remove_all(root_);
	}
	bool root_is_empty() const { return fs::is_empty(root_); }

	std::string root_;
	std::string old_tmpdir_;
	bool had_tmpdir_ = false;
};

TEST_F(CorvaneSimWorkspace, WorkspaceGoesWithItsOwnerWithEverythingInIt)
{
	{
		Workspace workspace;
		std::string error;
		ASSERT_TRUE(workspace.create(error)) << error;
		EXPECT_EQ(fs::path(workspace.dir()).parent_path(), fs::path(root_));
		std::string path;
		ASSERT_TRUE(workspace.write_file("corvane-sim.conf", "pace fast\n", path, error)) << error;
		EXPECT_EQ(path, workspace.dir() + "/corvane-sim.conf");
		const std::string link = workspace.dir() + "/libcorvane_sim.so";
		ASSERT_EQ(symlink("/nonexistent", link.c_str()), 0);
		workspace.adopt(link);
		EXPECT_FALSE(root_is_empty());
	}
	EXPECT_TRUE(root_is_empty());
}

TEST_F(CorvaneSimWorkspace, RefusedWriteIsASetUpFailureAndLeavesNothing)
{
	{
		Workspace workspace;
		std::string error;
		ASSERT_TRUE(workspace.create(error)) << error;
		std::string path;
		ASSERT_TRUE(workspace.write_file("capture-0.hex", "0000 0000 0000 0000\n", path, error))
			<< error;
		// A second file of the same name: created exclusively, so refused.
		EXPECT_FALSE(workspace.write_file("capture-0.hex", "", path, error));
		EXPECT_EQ(error.rfind("cannot create " + path + ": ", 0), 0u) << error;
		// Removed early, as before ending by a signal; the owner's end then
		// finds nothing more to do.
		workspace.remove();
		EXPECT_TRUE(root_is_empty());
	}
	EXPECT_TRUE(root_is_empty());
}

ParseResult parse(std::vector<std::string> words)
{
	words.insert(words.begin(), "corvane-sim");
	static std::vector<std::string> keep;  // argv's strings outlive the parse
	keep = words;
	static std::vector<char *> argv;
	argv.clear();
	for (std::string &w : keep)
		argv.push_back(w.data());
	argv.push_back(nullptr);
	return parse_args(static_cast<int>(keep.size()), argv.data());
}

TEST(CorvaneSimArgs, VerdictsComeBackToTheCaller)
{
	using corvane_tools::Action;
	struct Case {
		std::vector<std::string> words;
		Action action;
		std::string message;
		size_t command_words = 0;  // for Run: the command's, without the terminator
	};
	const Case cases[] = {
		// A "--" that is an option's value separates nothing.
		{{"--backend", "--", "true"}, Action::Error, "--backend: '--' is not libusb or hidraw"},
		{{"--fast", "--help", "--bogus"}, Action::Help, ""},
		{{"--version"}, Action::Version, ""},
		{{"--station"}, Action::Error, "option '--station' needs a value"},
		{{"--bogus", "--help"}, Action::Error, "unknown option '--bogus' (see --help)"},
		{{"--fast=1", "--", "true"}, Action::Error, "option '--fast' takes no value"},
		{{"--station", "94.0"}, Action::Error, "no command to run (give it after '--')"},
		{{"--station", "94.0", "touch"},
		 Action::Error,
		 "unexpected argument 'touch' (the command goes after '--')"},
		{{"--usb-ids", "10C4", "--", "true"},
		 Action::Error,
		 "--usb-ids: '10C4' is not VID:PID in hex, like 10C4:818A"},
		{{"--chip", "si4703", "--chip", "si4702", "--", "true"},
		 Action::Error,
		 "--chip: this stick already has one (--stick starts the next)"},
		{{"--station", "94.0", "--", "true"}, Action::Run, "", 1},
		// The command's own options, and a "--" of its own, stay the command's.
		{{"-q", "--", "corvane-rds", "-f", "94.0", "--", "x"}, Action::Run, "", 5},
	};
	for (const Case &c : cases) {
		const ParseResult args = parse(c.words);
		EXPECT_EQ(args.action, c.action) << c.words[0];
		EXPECT_EQ(args.error, c.message) << c.words[0];
		if (c.action == Action::Run) {
			ASSERT_EQ(args.options.command.size(), c.command_words + 1) << c.words[0];
			EXPECT_EQ(args.options.command.back(), nullptr);
		}
	}
}

TEST(CorvaneSimArgs, DeviceIsTheOldNameOfUsbIds)
{
	const ParseResult old =
		parse({"--device", "06E1:A155", "--stick", "--usb-ids", "1B80:D700", "--", "true"});
	ASSERT_EQ(old.action, corvane_tools::Action::Run) << old.error;
	ASSERT_EQ(old.options.sticks.size(), 2u);
	EXPECT_EQ(old.options.sticks[0].ids().product_id, 0xA155);
	EXPECT_EQ(old.options.sticks[1].ids().product_id, 0xD700);
	EXPECT_EQ(parse({"--device", "06E1:A155", "--usb-ids", "1B80:D700", "--", "true"}).error,
		  "--usb-ids: this stick already has one (--stick starts the next)");
}

}  // namespace
