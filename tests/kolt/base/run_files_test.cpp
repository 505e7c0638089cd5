/*
 * Checks how the output files of a run reach their final names. Sound is written to a part file
 * beside the wanted name, and it replaces an older file only if the run asked to keep its outputs
 * and then finished; otherwise the part file is removed and the older file stays. Inputs and
 * outputs are registered first, so that an output that is really one of the inputs can be refused
 * before anything is written.
 */
#include "kolt/base/run_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "captured_console.h"
#include "kolt/base/compile_error.h"
#include "process_runner.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using kolt::RunFiles;
using testing_support::CapturedConsole;
using testing_support::ReadWholeFile;
using testing_support::ScratchDir;

// A failed open ends only this helper, because a fatal assertion returns from the function it
// stands in. The test is marked as failed but goes on.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

TEST(RunFiles, AnOutputIsWrittenBesideItsNameAndRemovedWhenTheRunWroteNoSound) {
  ScratchDir dir;
  const std::string name = dir.File("out.wav");
  WriteFile(name + ".part", "left by a run that was killed");
  WriteFile(name, "an older file");
  {
    // The inner block ends the life of this object without a call to KeepOutputs, so its
    // destructor has to clear away the part file.
    RunFiles files;
    const std::string path = files.AddOutput(name, "output file");
    EXPECT_EQ(path, name + ".part");
    EXPECT_FALSE(fs::exists(path)) << "the stale part file is removed";
    WriteFile(path, "new sound");
  }
  EXPECT_FALSE(fs::exists(name + ".part"));
  EXPECT_EQ(ReadWholeFile(name), "an older file");
}

TEST(RunFiles, KeptOutputsReplaceTheOlderFileAtTheEndWithItsPermissions) {
  ScratchDir dir;
  const std::string name = dir.File("out.raw");
  WriteFile(name, "an older file");
  // The unusual mode 0600 shows that the permissions are taken from the older file; a newly
  // created file would normally be readable by others.
  ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
  RunFiles files;
  const std::string path = files.AddOutput(name, "output file");
  WriteFile(path, "new sound");
  // This only marks the outputs as worth keeping. The move happens in Finish, which returns one
  // line for each failure, so an empty list means success.
  files.KeepOutputs();
  EXPECT_EQ(ReadWholeFile(name), "an older file") << "not before the end";
  EXPECT_TRUE(files.Finish().empty());
  EXPECT_EQ(ReadWholeFile(name), "new sound");
  EXPECT_FALSE(fs::exists(path));
  struct stat info {};
  ASSERT_EQ(::stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(files.Finish().empty()) << "the second time does nothing";
}

// A part file that cannot go into place keeps the sound, and the line says where it is.
TEST(RunFiles, APartFileThatCannotBeMovedStaysAndIsNamed) {
  ScratchDir dir;
  const std::string name = dir.File("out.wav");
  RunFiles files;
  const std::string path = files.AddOutput(name, "output file");
  WriteFile(path, "new sound");
  // A folder with a file in it cannot be replaced by a file, which makes the move fail. It is made
  // after AddOutput, since a name that is already something other than a regular file would get no
  // part file.
  fs::create_directory(name);
  WriteFile(name + "/inside", "keeps the folder from being replaced");
  files.KeepOutputs();
  const std::vector<std::string> failures = files.Finish();
  ASSERT_EQ(failures.size(), 1u);
  // Finding the text at position 0 means the line starts with it. The system's reason follows the
  // colon and is left unchecked, as its wording can vary.
  EXPECT_EQ(failures[0].rfind("Could not create file \"" + name + "\": ", 0), 0u) << failures[0];
  EXPECT_NE(failures[0].find("the sound is in \"" + path + "\""), std::string::npos) << failures[0];
  EXPECT_EQ(ReadWholeFile(path), "new sound");
}

// What a second stop signal does, without the signal: the part files of a run that wrote sound
// go into place, those of one that did not go away.
TEST(RunFiles, TheSignalPathMovesOrRemovesThePartFiles) {
  ScratchDir dir;
  RunFiles kept;
  const std::string keptPath = kept.AddOutput(dir.File("kept.wav"), "output file");
  WriteFile(keptPath, "sound");
  kept.KeepOutputs();
  RunFiles early;
  const std::string earlyPath = early.AddOutput(dir.File("early.wav"), "output file");
  WriteFile(earlyPath, "sound");
  // Both objects are still alive, so what the checks see is the work of this call and not of a
  // destructor. One call handles both, each by its own mark.
  kolt::PlaceUnfinishedOutputs();
  EXPECT_EQ(ReadWholeFile(dir.File("kept.wav")), "sound");
  EXPECT_FALSE(fs::exists(keptPath));
  EXPECT_FALSE(fs::exists(earlyPath));
  EXPECT_FALSE(fs::exists(dir.File("early.wav")));
}

TEST(RunFiles, ANameThatIsNoRegularFileIsWrittenDirectlyAndLeftAlone) {
  RunFiles files;
  // A device gets no part file: the path returned is the name itself.
  EXPECT_EQ(files.AddOutput("/dev/null", "output file"), "/dev/null");
  files.KeepOutputs();
  EXPECT_TRUE(files.Finish().empty());
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  // Still a character device, so it was neither replaced by a regular file nor removed.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// The same file is the same device and inode: a hard link of an input is refused, a copy of it
// is not; two direct outputs of one device are no overlap.
TEST(RunFiles, OverlapsAreTheSameFileNotTheSameBytes) {
  ScratchDir dir;
  WriteFile(dir.File("song.qno"), "{ }");
  WriteFile(dir.File("copy.qno"), "{ }");
  // The hard link has another name but the same inode, while the copy has the same bytes in
  // another inode. Comparing names or contents would get both cases wrong.
  ASSERT_EQ(::link(dir.File("song.qno").c_str(), dir.File("hard.qno").c_str()), 0);
  CapturedConsole console(false);
  {
    RunFiles files;
    files.AddInput(dir.File("song.qno"), "source file");
    files.AddOutput(dir.File("copy.qno"), "output file");
    files.AddOutput("/dev/null", "output file");
    files.AddOutput("/dev/null", "rendered file");
    EXPECT_NO_THROW(files.RefuseOverlaps(console.Console()));
  }
  RunFiles files;
  files.AddInput(dir.File("song.qno"), "source file");
  files.AddOutput(dir.File("hard.qno"), "output file");
  try {
    files.RefuseOverlaps(console.Console());
    FAIL() << "a hard link of the source is the source";
  } catch (const kolt::CompileFailure& failure) {
    EXPECT_EQ(failure.Code(), kolt::kErrorCouldNotCreateFile);
    EXPECT_EQ(std::string(failure.what())
                  .rfind("Could not create file \"" + dir.File("hard.qno") + "\" at line 0", 0),
              0u)
        << failure.what();
  }
  // The exception names the output that was refused, and the console tells which input it would
  // have destroyed.
  EXPECT_EQ(console.Errors(),
            "It would overwrite the source file \"" + dir.File("song.qno") + "\"\n");
}

}  // namespace
