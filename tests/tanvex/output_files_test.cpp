/*
 * Exercises OutputFiles against real files in a scratch folder, with the test itself playing the
 * program that writes the content. Add registers a final name and returns the path to write to,
 * usually that name plus ".part"; Commit then moves each part to its final name. Leaving the scope
 * without Commit, or calling RemoveUnfinishedOutputs, deletes the parts instead. The tests also
 * cover the exceptions to this flow: names that would hit an input or another output, devices and
 * fifos, symbolic links, and samples that must keep an existing file.
 */
#include "tanvex/output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "process_runner.h"
#include "scratch_dir.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;

// Gives the text of the error that Add throws, or "" when the name is accepted. An accepted name
// stays registered in outputs, so it would also take part in a later Commit.
std::string ErrorOf(OutputFiles& outputs, const std::string& name,
                    OutputFiles::Existing existing = OutputFiles::Existing::kReplace) {
  try {
    outputs.Add(name, "MIDI file", existing);
  } catch (const TanvexError& error) {
    return error.what();
  }
  return "";
}

TEST(OutputFiles, AreWrittenBesideTheirNameAndRenamedOnCommit) {
  testing_support::ScratchDir scratch;
  // The old file gets mode 0640 before Add. The part is written later with default permissions, so
  // under a usual umask the 0640 checked at the end can only come from the file being replaced.
  scratch.Write("tune.mid", "old");
  ::chmod(scratch.File("tune.mid").c_str(), 0640);
  OutputFiles outputs;
  const std::string midi =
      outputs.Add(scratch.File("tune.mid"), "MIDI file", OutputFiles::Existing::kReplace);
  const std::string sample =
      outputs.Add(scratch.File("tune.1"), "sample file", OutputFiles::Existing::kKeep);
  EXPECT_EQ(midi, scratch.File("tune.mid.part"));
  EXPECT_EQ(sample, scratch.File("tune.1.part"));
  // Add only hands out the paths; the content comes from here. Until Commit, the old file must
  // stay readable under its name and the new sample must not appear.
  scratch.Write("tune.mid.part", "new");
  scratch.Write("tune.1.part", "sample");
  EXPECT_EQ(ReadWholeFile(scratch.File("tune.mid")), "old");
  EXPECT_FALSE(fs::exists(scratch.File("tune.1")));
  outputs.Commit();
  EXPECT_EQ(ReadWholeFile(scratch.File("tune.mid")), "new");
  EXPECT_EQ(ReadWholeFile(scratch.File("tune.1")), "sample");
  EXPECT_FALSE(fs::exists(scratch.File("tune.mid.part")));
  EXPECT_FALSE(fs::exists(scratch.File("tune.1.part")));
  // st_mode also holds the file type, so the mask 07777 keeps just the permission bits for the
  // comparison.
  struct stat info {};
  ASSERT_EQ(::stat(scratch.File("tune.mid").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(OutputFiles, ARunThatEndsWithoutCommitLeavesNothing) {
  testing_support::ScratchDir scratch;
  scratch.Write("tune.mid", "old");
  {
    // The inner scope ends with no Commit, so the destructor has to do the cleanup. Both cases are
    // covered: a name with an old file, which must survive, and a name that did not exist before.
    OutputFiles outputs;
    // Write takes a name relative to the scratch folder, while Add returns a full path, hence the
    // filename() step.
    scratch.Write(fs::path(outputs.Add(scratch.File("tune.mid"), "MIDI file",
                                       OutputFiles::Existing::kReplace))
                      .filename(),
                  "half");
    scratch.Write(
        fs::path(outputs.Add(scratch.File("tune.1"), "sample file", OutputFiles::Existing::kKeep))
            .filename(),
        "half");
  }
  EXPECT_EQ(ReadWholeFile(scratch.File("tune.mid")), "old");
  EXPECT_FALSE(fs::exists(scratch.File("tune.mid.part")));
  EXPECT_FALSE(fs::exists(scratch.File("tune.1.part")));
  EXPECT_FALSE(fs::exists(scratch.File("tune.1")));

  // Here outputs is still alive when the part is checked, so its destructor cannot be what removed
  // it. RemoveUnfinishedOutputs takes no argument and must find the pending parts through state
  // shared outside the object.
  OutputFiles outputs;
  outputs.Add(scratch.File("tune.2"), "sample file", OutputFiles::Existing::kKeep);
  scratch.Write("tune.2.part", "half");
  RemoveUnfinishedOutputs();
  EXPECT_FALSE(fs::exists(scratch.File("tune.2.part")));
}

TEST(OutputFiles, AFailedCommitRemovesWhatItRenamed) {
  testing_support::ScratchDir scratch;
  OutputFiles outputs;
  // The order of the two calls matters: the output that can be renamed comes first, so that Commit
  // has already finished one file when the second one fails.
  outputs.Add(scratch.File("tune.mid"), "MIDI file", OutputFiles::Existing::kReplace);
  outputs.Add(scratch.File("tune.QNO"), "source file", OutputFiles::Existing::kReplace);
  scratch.Write("tune.mid.part", "midi");
  // The source file's part was never written, so its rename fails after the MIDI file's.
  try {
    outputs.Commit();
    FAIL();
  } catch (const TanvexError& error) {
    // The message ends in the system's text for a missing file, which shows that the errno of the
    // failed rename reaches the user.
    EXPECT_EQ(std::string(error.what()), "Could not create source file \"" +
                                             scratch.File("tune.QNO") +
                                             "\": No such file or directory");
  }
  // No tune.mid existed before the run, so undoing the rename means that neither the final name
  // nor the part is left.
  EXPECT_FALSE(fs::exists(scratch.File("tune.mid")));
  EXPECT_FALSE(fs::exists(scratch.File("tune.mid.part")));
}

TEST(OutputFiles, NeverOverwriteAnInputOrEachOther) {
  testing_support::ScratchDir scratch;
  scratch.Write("tune.mod", "module");
  scratch.Write("tune.MDF", "definitions");
  // This input is in the way of an output called x.mid, whose part would have the same name. A
  // check of final names alone would miss it.
  scratch.Write("x.mid.part", "module named like a part file");
  fs::create_symlink(scratch.File("tune.mod"), scratch.File("link.mid"));
  OutputFiles outputs;
  outputs.AddInput(scratch.File("tune.mod"), "module");
  outputs.AddInput(scratch.File("tune.MDF"), "module definition file");
  outputs.AddInput(scratch.File("x.mid.part"), "module");
  // The one accepted output. The last two cases collide with it, once by its final name and once
  // by the name of its part.
  outputs.Add(scratch.File("tune.QNO"), "source file", OutputFiles::Existing::kReplace);
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {scratch.File("tune.mod"), "It would overwrite the module \"" + scratch.File("tune.mod")},
      {scratch.File("link.mid"), "It would overwrite the module \"" + scratch.File("tune.mod")},
      {scratch.File("tune.MDF"),
       "It would overwrite the module definition file \"" + scratch.File("tune.MDF")},
      {scratch.File("x.mid"), "It would overwrite the module \"" + scratch.File("x.mid.part")},
      {scratch.File("tune.QNO"),
       "It would overwrite the source file \"" + scratch.File("tune.QNO") + "\" of this run"},
      {scratch.File("tune.QNO.part"),
       "It would overwrite the source file \"" + scratch.File("tune.QNO") + "\" of this run"},
  };
  // The first line of the message names the refused file as the caller gave it, even for link.mid,
  // while the reason names the file that would be lost. Reasons are compared as prefixes, because
  // some cases leave out the closing quote. Had Add accepted a name, error would be "" and both
  // comparisons would fail without throwing, since npos + 1 wraps to 0.
  for (const auto& c : cases) {
    const std::string error = ErrorOf(outputs, c.name);
    EXPECT_EQ(error.substr(0, error.find('\n')), "Could not create MIDI file \"" + c.name + "\"");
    EXPECT_EQ(error.substr(error.find('\n') + 1).substr(0, c.reason.size()), c.reason) << error;
  }
  // Only the accepted output gets a part. Commit would fail on a missing part if one of the
  // refused names had stayed registered.
  scratch.Write("tune.QNO.part", "source");
  outputs.Commit();
  EXPECT_EQ(ReadWholeFile(scratch.File("tune.QNO")), "source");
  EXPECT_EQ(ReadWholeFile(scratch.File("tune.mod")), "module");
  EXPECT_EQ(ReadWholeFile(scratch.File("x.mid.part")), "module named like a part file");
  EXPECT_TRUE(fs::is_symlink(scratch.File("link.mid")));
}

TEST(OutputFiles, DevicesAndFifosAreWrittenDirectlyAndNeverRemoved) {
  testing_support::ScratchDir scratch;
  // Nothing reads this fifo, so a blocking open for writing inside Add would hang the test.
  ASSERT_EQ(::mkfifo(scratch.File("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", scratch.File("null-link"));
  fs::create_symlink("/dev/stdout", scratch.File("stdout-link"));
  {
    OutputFiles outputs;
    for (const std::string& name :
         {std::string("/dev/null"), std::string("/dev/stdout"), scratch.File("fifo"),
          scratch.File("null-link"), scratch.File("stdout-link")}) {
      // The returned path is the name itself, without ".part": renaming a regular file over a
      // device or fifo would replace it. Links to devices are returned as the link, not as their
      // target.
      EXPECT_EQ(outputs.Add(name, "MIDI file", OutputFiles::Existing::kReplace),
                fs::path(name).is_absolute() ? name : scratch.File(name));
    }
    // Both cleanups run before the checks below: this call, then the destructor at the end of the
    // scope.
    RemoveUnfinishedOutputs();
  }
  EXPECT_TRUE(fs::is_fifo(scratch.File("fifo")));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(scratch.File("null-link")));
  EXPECT_FALSE(fs::exists(scratch.File("fifo.part")));
}

TEST(OutputFiles, ALinkKeepsPointingAtTheNewFile) {
  testing_support::ScratchDir scratch;
  fs::create_directory(scratch.Path() / "real");
  scratch.Write("real/tune.mid", "old");
  // The target is relative to the folder of the link. The part must lie beside the real file,
  // since a rename onto the link's own name would replace the link and leave real/tune.mid old.
  fs::create_symlink("real/tune.mid", scratch.File("tune.mid"));
  OutputFiles outputs;
  const std::string path =
      outputs.Add(scratch.File("tune.mid"), "MIDI file", OutputFiles::Existing::kReplace);
  EXPECT_EQ(path, scratch.File("real/tune.mid.part"));
  scratch.Write("real/tune.mid.part", "new");
  outputs.Commit();
  EXPECT_TRUE(fs::is_symlink(scratch.File("tune.mid")));
  EXPECT_EQ(ReadWholeFile(scratch.File("tune.mid")), "new");
}

TEST(OutputFiles, AStalePartIsRemovedAndNotFollowed) {
  testing_support::ScratchDir scratch;
  scratch.Write("elsewhere", "someone's file");
  // A leftover part that is a link would send the sample's bytes into "elsewhere" if it were
  // opened for writing. Add has to remove the link itself before the caller writes.
  fs::create_symlink(scratch.File("elsewhere"), scratch.File("tune.1.part"));
  OutputFiles outputs;
  outputs.Add(scratch.File("tune.1"), "sample file", OutputFiles::Existing::kKeep);
  // symlink_status looks at the link and not at its target, so a link left behind would be seen
  // even if it were dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.File("tune.1.part"))));
  EXPECT_EQ(ReadWholeFile(scratch.File("elsewhere")), "someone's file");
}

TEST(OutputFiles, ASampleThatAppearsMeanwhileIsKept) {
  testing_support::ScratchDir scratch;
  OutputFiles outputs;
  outputs.Add(scratch.File("tune.1"), "sample file", OutputFiles::Existing::kKeep);
  scratch.Write("tune.1.part", "from the module");
  // The file turns up between Add and Commit, so a check in Add alone is not enough for kKeep.
  // Commit succeeds all the same and drops the part.
  scratch.Write("tune.1", "the user's");
  outputs.Commit();
  EXPECT_EQ(ReadWholeFile(scratch.File("tune.1")), "the user's");
  EXPECT_FALSE(fs::exists(scratch.File("tune.1.part")));
}

}  // namespace
}  // namespace tanvex
