// An output that replaces a file keeps that file's permissions: from the moment its temporary
// file is made (the bytes of a private file are never readable by others while they are
// written), and at the commit (for a temporary that a writer made anew, as the importer makes
// its trimmed copy). The commands' rows of cli_table_test.cpp check the final mode of each.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include <commands.h>

#include <gtest/gtest.h>

#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

TEST(OutputMode, TheReplacedFilesModeHoldsWhileWrittenAndAfter) {
    const std::string path = testing_support::TempDir() + "/private.out";
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
        SCOPED_TRACE(mode);
        testing_support::WriteFile(path, {1, 2, 3});
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        cli::Output output;
        ASSERT_EQ(output.Prepare("test", path, "/nonexistent-input"), cli::kExitOk);
        ASSERT_NE(output.WritePath(), path);
        EXPECT_EQ(ModeOf(output.WritePath()), mode) << "the temporary file, before any write";
        // A writer that makes the file anew gets the process's default mode.
        ASSERT_EQ(unlink(output.WritePath().c_str()), 0);
        testing_support::WriteFile(output.WritePath(), {4, 5});
        ASSERT_EQ(chmod(output.WritePath().c_str(), 0666), 0);
        ASSERT_EQ(output.Commit("test"), cli::kExitOk);
        EXPECT_EQ(ModeOf(path), mode) << "the output";
    }
}

} // namespace
#endif
