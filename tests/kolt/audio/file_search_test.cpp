/*
 * Checks how LocateFile looks for a name: first as it stands, then below each entry of a list
 * separated by semicolons, from left to right. The tests create files in a scratch folder that is
 * made the current one, and compare the exact path returned, where an empty path means not found.
 * FileExists is checked separately for what counts as a file.
 */
#include "kolt/audio/file_search.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch_dir.h"

namespace {

using kolt::LocateFile;
using testing_support::ScratchDir;

// Runs a test from inside the scratch folder, so that relative names and entries resolve there.
class FileSearch : public testing::Test {
 protected:
  void SetUp() override {
    // Must be saved before the change, since TearDown returns to it.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    std::filesystem::create_directories("one");
    std::filesystem::create_directories("two");
  }
  // Leaves the scratch folder before dir_ is destroyed, so the process is not left in a removed
  // folder.
  void TearDown() override { std::filesystem::current_path(previous_); }

  void Touch(const std::string& path) { dir_.Write(path, "x"); }

  ScratchDir dir_;
  std::filesystem::path previous_;
};

TEST_F(FileSearch, ANameInTheCurrentFolderComesFirstAndUnchanged) {
  Touch("a.wav");
  Touch("one/a.wav");
  EXPECT_EQ(LocateFile("a.wav", "one;two"), "a.wav");
  // The name comes back as it was given, without tidying the "./".
  EXPECT_EQ(LocateFile("./a.wav", "one"), "./a.wav");
}

TEST_F(FileSearch, EntriesAreTriedFromLeftToRight) {
  Touch("two/a.wav");
  EXPECT_EQ(LocateFile("a.wav", "one;two"), "two/a.wav");
  Touch("one/a.wav");
  // Both files exist now, so only the order of the entries decides.
  EXPECT_EQ(LocateFile("a.wav", "one;two"), "one/a.wav");
  EXPECT_EQ(LocateFile("a.wav", "two;one"), "two/a.wav");
}

TEST_F(FileSearch, NoSlashIsAddedAfterAnEntryThatEndsInOne) {
  Touch("one/a.wav");
  // An entry that names no folder is passed over and does not end the search.
  EXPECT_EQ(LocateFile("a.wav", "missing;one/"), "one/a.wav");
  EXPECT_EQ(LocateFile("a.wav", dir_.Path().string() + "/one/"),
            dir_.Path().string() + "/one/a.wav");
}

TEST_F(FileSearch, AnEmptyEntryNamesTheRoot) {
  // etc/passwd is absent from the scratch folder but present below the root.
  ASSERT_TRUE(std::filesystem::is_regular_file("/etc/passwd"));
  // The list ends in an empty entry, and joining it with a slash and the name gives "/etc/passwd".
  EXPECT_EQ(LocateFile("etc/passwd", "one;"), "/etc/passwd");
  EXPECT_EQ(LocateFile("etc/passwd", ";one"), "/etc/passwd");
  EXPECT_EQ(LocateFile("etc/passwd", ""), "") << "an empty list is no list";
}

TEST_F(FileSearch, OnlyRegularFilesAreFound) {
  std::filesystem::create_directories("one/a.wav");
  std::filesystem::create_directories("b.wav");
  Touch("two/real.wav");
  // Opening a pipe for reading waits for a writer, so the type has to be tested without opening
  // it.
  ASSERT_EQ(::mkfifo("two/pipe.wav", 0600), 0);
  // The target is relative to the link's own folder, so it leads to two/real.wav.
  std::filesystem::create_symlink("real.wav", "two/link.wav");
  EXPECT_EQ(LocateFile("a.wav", "one"), "") << "a folder is not found";
  EXPECT_EQ(LocateFile("b.wav", "one;two"), "");
  EXPECT_EQ(LocateFile("pipe.wav", "two"), "") << "a pipe would block the reader";
  EXPECT_EQ(LocateFile("link.wav", "two"), "two/link.wav") << "a link to a file counts";
}

TEST_F(FileSearch, NothingFoundGivesAnEmptyPath) {
  EXPECT_EQ(LocateFile("none.wav", "one;two;three"), "");
  EXPECT_EQ(LocateFile("", "one"), "");
}

TEST_F(FileSearch, PathsLongerThanEightyCharactersAreFound) {
  // The folder has 121 characters and the name 94, so the whole path has 216, while each part
  // stays within the usual limit of 255.
  const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e');
  std::filesystem::create_directories(deep);
  const std::string name = std::string(90, 'n') + ".wav";
  Touch(deep + "/" + name);
  EXPECT_EQ(LocateFile(name, "one;" + deep), deep + "/" + name);
}

TEST_F(FileSearch, FileExistsTellsFilesFromEverythingElse) {
  Touch("a.wav");
  EXPECT_TRUE(kolt::FileExists("a.wav"));
  EXPECT_FALSE(kolt::FileExists("one"));
  EXPECT_FALSE(kolt::FileExists("missing"));
  EXPECT_FALSE(kolt::FileExists(""));
  // It exists and can be read, but it is a character device.
  EXPECT_FALSE(kolt::FileExists("/dev/null"));
}

}  // namespace
