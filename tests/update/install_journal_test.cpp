/*
 * Tests the text form of the install journal. Serialize and Parse must round-trip every field of a
 * sample journal, including names with blanks, tabs, newlines and UTF-8. Commit and registered
 * records appended after the body must set the parsed flags only when they are whole, in order and
 * for the same run id. Anything short of a complete, unaltered journal must parse to nothing.
 * NewRunId must give distinct 16-digit lowercase hexadecimal ids.
 */
#include "update/install_journal.h"

#include <gtest/gtest.h>

namespace {

// Each target holds a path, a staged name, a backup name and the old attribute word, in the order
// ExpectSame compares them; an empty backup and a backup of "-" must both come back unchanged.
journal::Journal Sample() {
    journal::Journal j;
    j.runId = "0123456789abcdef";
    j.newFolders = {"Bin/Plugins", "Bin/Plugins/Neu ter"};
    j.targets = {
        {"Bin/Game.dll", "Bin/Game.dll.mgnew-0123456789abcdef",
         "Bin/Game.dll.mgold-0123456789abcdef", 0x21},
        // Names that would split or confuse a field: blanks, a tab, '%', a
        // newline, a leading '-', UTF-8.
        {"Bin/Plugins/Neu ter/a b%\t\n.dll", "Bin/Plugins/Neu ter/x", "", 0},
        {"-dash", "-dash.mgnew", "-", 0x80},
        {"存档/读我.txt", "存档/读我.txt.mgnew-1", "存档/读我.txt.mgold-1", 0x20},
    };
    j.registrations = {"Bin/Game.dll"};
    j.package = {"DownTemp/patch.cab", "DownTemp/patch2.cab"};
        j.extractionFolder = "DownTemp/patch.cab.Folder";
    j.installedVersion = "2.14.3";
    return j;
}

// Compares field by field and leaves out committed and registered, which the tests check on their
// own.
void ExpectSame(const journal::Journal& a, const journal::Journal& b) {
    EXPECT_EQ(a.runId, b.runId);
    EXPECT_EQ(a.newFolders, b.newFolders);
    // Asserting the sizes first keeps the loop from indexing past the shorter list.
    ASSERT_EQ(a.targets.size(), b.targets.size());
    for (size_t i = 0; i < a.targets.size(); ++i) {
        EXPECT_EQ(a.targets[i].path, b.targets[i].path);
        EXPECT_EQ(a.targets[i].staged, b.targets[i].staged);
        EXPECT_EQ(a.targets[i].backup, b.targets[i].backup);
        EXPECT_EQ(a.targets[i].oldAttributes, b.targets[i].oldAttributes);
    }
    EXPECT_EQ(a.registrations, b.registrations);
    EXPECT_EQ(a.package, b.package);
        EXPECT_EQ(a.extractionFolder, b.extractionFolder);
    EXPECT_EQ(a.installedVersion, b.installedVersion);
}

TEST(InstallJournal, ReadsBackWhatItWroteWithPhaseRecords) {
    const journal::Journal written = Sample();
    const std::string text = journal::Serialize(written);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    // The terms follow Sample's fields: header, run id, 2 new folders, 4 targets, 1 registration,
    // 2 package files, extraction folder, version and end line, 14 in all, so the newline inside a
    // target name must not be written raw.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 1 + 2 + 4 + 1 + 2 + 1 + 1 + 1);

    auto plain = journal::Parse(text);
    ASSERT_TRUE(plain);
    ExpectSame(*plain, written);
    EXPECT_FALSE(plain->committed);

    // Phase records are appended after the body, commit first, then registered.
    const std::string committed = text + journal::CommitRecord(written.runId);
    auto c = journal::Parse(committed);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->committed);
    EXPECT_FALSE(c->registered);
    auto r = journal::Parse(committed + journal::RegisteredRecord(written.runId));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->registered);
}

TEST(InstallJournal, OnlyWholePhaseRecordsOfThisRunCount) {
    const std::string text = journal::Serialize(Sample());
    const std::string commit = journal::CommitRecord("0123456789abcdef");
    // Each tail is appended to an intact body, so Parse still returns a journal; only the phase
    // flags must stay false.
    const struct {
        const char* what;
        std::string tail;
    } cases[] = {
        {"torn commit record", commit.substr(0, commit.size() - 1)},
        {"commit of another run", journal::CommitRecord("ffffffffffffffff")},
        {"registered without commit", journal::RegisteredRecord("0123456789abcdef")},
        {"zeros where the append was lost", std::string(16, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = journal::Parse(text + c.tail);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(parsed->committed);
        EXPECT_FALSE(parsed->registered);
    }
}

TEST(InstallJournal, RefusesAnythingButAWholeIntactJournal) {
    const std::string text = journal::Serialize(Sample());
    std::string flipped = text;
    // Flipping the low bit turns the first 'G' into 'F', which leaves well-formed text, so
    // refusing it shows Parse checks more than the syntax.
    flipped[text.find("Game.dll")] ^= 0x01;
    // Unlike the tails above, each of these texts must give no journal at all.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut before the end line", text.substr(0, text.find("end "))},
        {"cut inside the end line", text.substr(0, text.size() - 3)},
        {"one byte changed", flipped},
        {"another magic", "MG-UPDATE-JOURNAL 2" + text.substr(text.find('\n'))},
        {"zero-filled", std::string(text.size(), '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(journal::Parse(c.text));
    }
}

TEST(InstallJournal, RunIdsAreFreshHexadecimal) {
    const std::string a = journal::NewRunId();
    const std::string b = journal::NewRunId();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
