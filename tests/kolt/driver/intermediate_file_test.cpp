/*
 * Exercises the life of a compiler's intermediate file on a real folder: creation under a private
 * name, writing, and then either publishing as KOLT.I or disappearing. Each test makes its own
 * ScratchDir, creates the file in it, and judges the outcome by listing the folder and reading
 * contents back. Writing comes before publishing, and the stream must stay readable afterwards.
 * The last test needs a process that dies from a signal, so it forks and lets the parent inspect
 * what the child left.
 */
#include "kolt/driver/intermediate_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kolt/driver/keyboard.h"
#include "process_runner.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using kolt::IntermediateFile;
using testing_support::ReadWholeFile;
using testing_support::ScratchDir;

// The iterator leaves out "." and ".." but does list names that begin with a dot, so a private
// file shows up. Its order is unspecified, so whole lists are compared only where a single entry
// is expected.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Rewinds first, because the position stands behind the text just written. At most 64 bytes come
// back, and the string is cut to the number actually read.
std::string ReadBack(common::BufferedStream& stream) {
  stream.Seek(0);
  std::string text(64, '\0');
  text.resize(stream.ReadSome(text.data(), text.size()));
  return text;
}

TEST(IntermediateFile, IsWrittenUnderAFreshNameAndPublishedAsKoltI) {
  ScratchDir dir;
  auto file = IntermediateFile::Create(dir.Path().string());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Publishable());
  const std::vector<std::string> names = Names(dir.Path());
  ASSERT_EQ(names.size(), 1u);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the name has this prefix.
  EXPECT_EQ(names[0].rfind(".KOLT.I.", 0), 0u) << names[0];
  EXPECT_EQ(fs::path(file->PrivatePath()).filename(), names[0]);
  struct stat info {};
  ASSERT_EQ(::lstat(file->PrivatePath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask 022 covers the write bits of group and others: mode 0600 gives 0, while 0664 would
  // give 020 and fail.
  EXPECT_EQ(info.st_mode & 022, 0u) << "nobody else may write it";

  file->Stream().WriteText("{ }\r\n");
  int error = 0;
  ASSERT_TRUE(file->Publish(error)) << std::strerror(error);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"KOLT.I"});
  EXPECT_EQ(ReadWholeFile(dir.File("KOLT.I")), "{ }\r\n");
  EXPECT_EQ(ReadBack(file->Stream()), "{ }\r\n") << "the stream reads on after the rename";
  file.reset();
  EXPECT_TRUE(fs::exists(dir.Path() / "KOLT.I")) << "a published file stays";
}

TEST(IntermediateFile, TwoRunsInOneFolderNeverShareAFile) {
  ScratchDir dir;
  auto first = IntermediateFile::Create(dir.Path().string());
  auto second = IntermediateFile::Create(dir.Path().string());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->PrivatePath(), second->PrivatePath());
  first->Stream().WriteText("first");
  second->Stream().WriteText("second");
  int error = 0;
  // Publishing runs in the reverse order of creation, so the outcome depends on who publishes last
  // and not on who was created last.
  ASSERT_TRUE(second->Publish(error));
  ASSERT_TRUE(first->Publish(error));
  EXPECT_EQ(ReadWholeFile(dir.File("KOLT.I")), "first") << "the last to publish wins";
  EXPECT_EQ(ReadBack(second->Stream()), "second") << "the other run still reads its own";
}

TEST(IntermediateFile, PublishingReplacesASymbolicLinkNotItsTarget) {
  ScratchDir dir;
  dir.Write("target.txt", "keep me");
  // The link's target is relative and is resolved from the folder holding the link, so it names
  // the target.txt written above.
  fs::create_symlink("target.txt", dir.Path() / "KOLT.I");
  auto file = IntermediateFile::Create(dir.Path().string());
  ASSERT_TRUE(file);
  file->Stream().WriteText("program");
  int error = 0;
  ASSERT_TRUE(file->Publish(error));
  EXPECT_EQ(ReadWholeFile(dir.File("target.txt")), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir.Path() / "KOLT.I"));
  EXPECT_EQ(ReadWholeFile(dir.File("KOLT.I")), "program");
}

TEST(IntermediateFile, AFileNotPublishedLeavesNothingBehind) {
  struct Case {
    const char* what;
    void (*end)(std::unique_ptr<IntermediateFile>&);
  };
  const Case cases[] = {
      {"destroyed", [](std::unique_ptr<IntermediateFile>& file) { file.reset(); }},
      {"discarded", [](std::unique_ptr<IntermediateFile>& file) { file->Discard(); }},
      {"removed for a signal",
       [](std::unique_ptr<IntermediateFile>& file) {
         // The signal path removes the name while the object is still alive, so the destructor
         // afterwards has to cope with a name that is already gone.
         kolt::RemoveUnpublishedIntermediate();
         file.reset();
       }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto file = IntermediateFile::Create(dir.Path().string());
    ASSERT_TRUE(file);
    file->Stream().WriteText("text");
    c.end(file);
    EXPECT_TRUE(Names(dir.Path()).empty()) << c.what;
  }
}

TEST(IntermediateFile, AFolderEntryThatCannotBeReplacedFailsAndRemovesThePrivateFile) {
  ScratchDir dir;
  fs::create_directory(dir.Path() / "KOLT.I");
  auto file = IntermediateFile::Create(dir.Path().string());
  ASSERT_TRUE(file);
  int error = 0;
  EXPECT_FALSE(file->Publish(error));
  // Renaming a file onto a directory normally gives EISDIR; the other two codes are accepted as
  // further ways of saying that the directory is in the way.
  EXPECT_TRUE(error == EISDIR || error == ENOTEMPTY || error == EEXIST) << error;
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"KOLT.I"});
}

// A folder that cannot hold the file: the temporary folder does, without a name.
TEST(IntermediateFile, WithoutAWritableFolderTheFileIsNamelessInTheTemporaryFolder) {
  ScratchDir temporary;
  const char* previous = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string kept = previous != nullptr ? previous : "";
  ::setenv("TMPDIR", temporary.Path().c_str(), 1);
  auto file = IntermediateFile::Create((temporary.Path() / "no such folder").string());
  // The environment is put back before the first ASSERT, since a failing ASSERT leaves the
  // function at once and later tests would inherit a TMPDIR whose folder is gone.
  if (previous != nullptr) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->Publishable());
  EXPECT_EQ(file->FolderProblem(), std::strerror(ENOENT));
  EXPECT_TRUE(Names(temporary.Path()).empty()) << "unlinked at once";
  file->Stream().WriteText("still usable");
  EXPECT_EQ(ReadBack(file->Stream()), "still usable");
  int error = 0;
  EXPECT_FALSE(file->Publish(error));
}

// A second stop signal ends the program at once; the private file goes with it.
TEST(IntermediateFile, ASecondStopSignalRemovesTheUnpublishedFile) {
  for (int signal : {SIGINT, SIGHUP}) {
    ScratchDir dir;
    // The second signal kills the process that receives it, so it is raised in a child and the
    // test program survives to check the folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      // The stop request belongs to the whole process and fork copies it, so a request left from
      // an earlier test is cleared before signals are counted.
      kolt::ClearStopRequest();
      kolt::StopSignals signals;
      auto file = IntermediateFile::Create(dir.Path().string());
      // Exit codes 3, 4 and 5 tell which step went wrong. Using _exit also skips destructors, so
      // the child does not remove the folder that the parent still has to examine.
      if (!file || Names(dir.Path()).size() != 1) ::_exit(3);
      std::raise(signal);
      if (!kolt::StopRequested() || Names(dir.Path()).size() != 1) ::_exit(4);
      std::raise(SIGQUIT);
      ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
    // Neither the file's destructor nor ScratchDir's has run in the child, so an empty folder here
    // is the work of the signal handling.
    EXPECT_TRUE(Names(dir.Path()).empty());
  }
}

}  // namespace
