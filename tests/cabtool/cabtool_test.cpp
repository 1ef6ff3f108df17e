// cabtool as a user runs it: exit statuses, output and what lands on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "../cabclient/cab_fixture.h"
#include "run_cabtool.h"

namespace {

using cabtest::Exists;
using cabtest::FileSpec;
using cabtest::ReadFile;
using cabtest::RunCabtool;
using cabtest::RunOnTerminal;
using cabtest::RunResult;
using cabtest::TempDir;
using cabtest::WriteFile;

// Counts newline characters only, so a message without a final newline counts as zero; the tests
// compare with 1 to require exactly one finished line on standard error.
size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each test gets a fresh TempDir, and Run passes its path to RunCabtool. Cabinets and outputs are
// named relative to it and checked under m_tmp.
class Cabtool : public ::testing::Test {
  protected:
    RunResult Run(const std::vector<std::string>& args) { return RunCabtool(args, m_tmp.Path()); }
    TempDir m_tmp;
};

// Each argument list is a usage mistake. The cases are a missing command or operand, an extra
// operand, -d given twice in short or long form, an option list does not take, a value for --help,
// an unknown option or command, and create writing to "-".
TEST_F(Cabtool, UsageErrorsExit64WithOneLine) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate", "x.cab"},
        {"list"},
        {"list", "a.cab", "b.cab"},
        {"extract", "-d"},
        {"extract", "-d", "x", "-d", "y", "a.cab"},
        {"list", "-q", "a.cab"},
        {"list", "--help=yes", "a.cab"},
        {"extract", "--directory"},
        {"extract", "--bogus=1", "a.cab"},
        {"extract", "-d", "x", "--directory=y", "a.cab"},
        {"help", "frobnicate"},
        {"create", "-o", "-", "x"},  // a cabinet needs seeking; not to standard output
    };
    for (const auto& args : bad) {
        const auto r = Run(args);
        // Prints args[0] as the trace only when the list is non-empty, since the first case has no
        // arguments to index.
        EXPECT_EQ(r.status, 64) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(Cabtool, HelpAndVersion) {
    const auto help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    // A command counts as listed only on a line of two spaces, its name and a space, the same
    // shape the manual test below parses after "Commands:".
    for (const char* command : {"list", "test", "extract", "create"})
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    const auto version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can only match at the start, so this checks that the output begins
    // with "cabtool ".
    EXPECT_EQ(version.out.rfind("cabtool ", 0), 0u);
    EXPECT_EQ(Lines(version.out), 1u);
}

// The last argument of MakeCabinet names the cabinet the runs then open as a.cab and -x.cab; the
// second name starts with '-' to test "--".
TEST_F(Cabtool, OptionsFollowTheGetoptConventions) {
    cabtest::MakeCabinet(m_tmp.Path(), {{"f.txt", "f"}}, 0, "a");
    cabtest::MakeCabinet(m_tmp.Path(), {{"g.txt", "g"}}, 0, "-x");
    const struct {
        std::vector<std::string> args;
        const char* written;
    } cases[] = {
        {{"extract", "--directory=o1", "a.cab"}, "o1/f.txt"},
        {{"extract", "--directory", "o2", "a.cab"}, "o2/f.txt"},
        {{"extract", "-do3", "a.cab"}, "o3/f.txt"},
        {{"extract", "a.cab", "-d", "o4"}, "o4/f.txt"},  // options after operands
        {{"extract", "--dir=o5", "a.cab"}, "o5/f.txt"},  // unambiguous abbreviation
        {{"extract", "-d", "o6", "--", "-x.cab"}, "o6/g.txt"},
        {{"extract", "-qvdo7", "a.cab"}, "o7/f.txt"},  // bundled flags, then -d's value
        {{"extract", "-nq", "--directory", "o8", "a.cab"}, "o8/f.txt"},
    };
    // Every case writes to its own folder, o1 to o8, so a case cannot pass on files left by an
    // earlier one.
    for (const auto& c : cases) {
        const auto r = Run(c.args);
        EXPECT_EQ(r.status, 0) << c.written << ": " << r.err;
        EXPECT_TRUE(Exists(m_tmp / c.written)) << c.written;
    }
    // Without "--" a name starting with '-' is an option.
    EXPECT_EQ(Run({"list", "-x.cab"}).status, 64);

    // Per-command help must start with its usage line and list -h, --help. "help <command>" must
    // print the same text, and -h must win over an operand naming a cabinet that does not exist.
    for (const char* command : {"list", "test", "extract", "create"}) {
        SCOPED_TRACE(command);
        const auto help = Run({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: cabtool ") + command + " ", 0), 0u)
            << help.out;
        EXPECT_NE(help.out.find("-h, --help"), std::string::npos) << help.out;
        EXPECT_EQ(Run({"help", command}).out, help.out);
        EXPECT_EQ(Run({command, "-h", "ignored.cab"}).out, help.out);
    }
}

TEST_F(Cabtool, ListShowsEveryFileOnceAcrossTheSet) {
    // With a 34000-byte limit the 40000-byte file spans at least two cabinets. Listing from
    // set.cab must still show each file once and total 40000 + 5 + 2 + 1 = 40008. The attribute
    // column follows the given values: 0x21 lists as r--a--, 0x60 as ---ax-, 0xA0 as ---a-u.
    const auto images = cabtest::BuildCabinets({{"pkg\\big.bin", std::string(40000, 'b')},
                                                {"\xB2\xB9\xB6\xA1\\\x81\x5C.txt", "cp936", 0x21},
                                                {"run.exe", "MZ", 0x60},
                                                {"utf.txt", "u", 0xA0}},
                                               34000, "set");
    ASSERT_GE(images.size(), 2u);
    cabtest::WriteCabinets(images, m_tmp.Path());
    const auto r = Run({"list", "set.cab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.out,
              "       40000  2026-12-11 04:31:30  ---a--  pkg\\big.bin\n"
              "           5  2026-12-11 04:31:30  r--a--  补丁\\乗.txt\n"
              "           2  2026-12-11 04:31:30  ---ax-  run.exe\n"
              "           1  2026-12-11 04:31:30  ---a-u  utf.txt\n"
              "       40008  4 files\n");
}

// A file that lies wholly in a later cabinet, inside a folder continued
// from earlier ones, is only ever announced as a partial file.
TEST_F(Cabtool, ListShowsFilesOfAFolderContinuedOverSeveralCabinets) {
    // 120000 bytes under a 34000-byte limit need at least four cabinets, so huge.bin's folder runs
    // through several and tail.txt lies in a later one. The listed total is 120000 + 4 = 120004.
    const auto images = cabtest::BuildCabinets(
        {{"huge.bin", std::string(120000, 'h')}, {"tail.txt", "tail"}}, 34000, "long");
    ASSERT_GE(images.size(), 4u);
    cabtest::WriteCabinets(images, m_tmp.Path());
    const auto r = Run({"list", "long.cab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "      120000  2026-12-11 04:31:30  ---a--  huge.bin\n"
              "           4  2026-12-11 04:31:30  ---a--  tail.txt\n"
              "      120004  2 files\n");
    EXPECT_EQ(Run({"extract", "-d", "out", "long.cab"}).status, 0);
    EXPECT_EQ(ReadFile(m_tmp / "out/tail.txt"), "tail");
    EXPECT_EQ(ReadFile(m_tmp / "out/huge.bin"), std::string(120000, 'h'));
}

// 70000 + 1 + 25000 + 1 bytes under a 34000-byte limit give at least three cabinets. They are put
// in cabs/, so the later cabinets must be found beside the first one, not in the working folder.
TEST_F(Cabtool, ExtractWritesTheSetAndTestWritesNothing) {
    const std::string big(70000, 'b');
    const auto images = cabtest::BuildCabinets({{"pkg\\big.bin", big},
                                                {"pkg\\sub\\a.txt", "a"},
                                                {"later.txt", std::string(25000, 'l')},
                                                {"last.txt", "z"}},
                                               34000, "set");
    ASSERT_GE(images.size(), 3u);
    ::mkdir((m_tmp / "cabs").c_str(), 0755);
    cabtest::WriteCabinets(images, m_tmp / "cabs");

    const auto test = Run({"test", "cabs/set.cab"});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_TRUE(test.err.empty());
    // test must decode without writing, so no pkg folder may appear in the working folder.
    EXPECT_FALSE(Exists(m_tmp / "pkg"));

    const auto r = Run({"extract", "-d", "out", "cabs/set.cab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(ReadFile(m_tmp / "out/pkg/big.bin"), big);
    EXPECT_EQ(ReadFile(m_tmp / "out/pkg/sub/a.txt"), "a");
    EXPECT_EQ(ReadFile(m_tmp / "out/later.txt"), std::string(25000, 'l'));
    EXPECT_EQ(ReadFile(m_tmp / "out/last.txt"), "z");

    // Without -d the current folder is the destination.
    const auto here = Run({"extract", "cabs/set.cab"});
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(ReadFile(m_tmp / "last.txt"), "z");
}

TEST_F(Cabtool, LongExtractionShowsAProgressLineOnATerminalOnly) {
    // 24 MiB (24 << 20 bytes) gives the progress line time to be drawn. The checks below expect
    // the total shown as "/24.0 MiB (".
    const std::string big(24u << 20, 'p');
    cabtest::MakeCabinet(m_tmp.Path(), {{"big.bin", big}, {"small.txt", "s"}}, 0, "big");
    const auto r = RunOnTerminal({"extract", "-d", "out", "big.cab"}, m_tmp.Path());
    EXPECT_EQ(r.status, 0);
    // Files and bytes out of the total, a percentage and the rate.
    EXPECT_NE(r.err.find("\r\033[Kcabtool: extracting: 1/2 files, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/24.0 MiB ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("%), "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" MiB/s"), std::string::npos) << r.err;
    // The output ends with a carriage return and an erase-line escape, so no progress text stays
    // on the terminal.
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K");  // the line is cleared at the end
    EXPECT_EQ(ReadFile(m_tmp / "out/small.txt"), "s");
    // Not a terminal, or -q: nothing on standard error.
    EXPECT_TRUE(Run({"extract", "-d", "again", "big.cab"}).err.empty());
    EXPECT_TRUE(
        RunOnTerminal({"extract", "-q", "-d", "quiet", "big.cab"}, m_tmp.Path()).err.empty());
    // create shows its progress the same way.
    const auto created =
        RunOnTerminal({"create", "-m", "none", "-o", "again.cab", "out/big.bin"}, m_tmp.Path());
    EXPECT_EQ(created.status, 0);
    EXPECT_NE(created.err.find("\r\033[Kcabtool: creating: "), std::string::npos) << created.err;
}

// Five failures, each with its own exit status and error name: no file, four bytes of "MSCF", 200
// bytes of text, an altered version byte and a damaged block. The one-line message must name both
// the cabinet given and the error.
TEST_F(Cabtool, EngineErrorsExitWithTheirCode) {
    WriteFile(m_tmp / "short.cab", "MSCF");
    WriteFile(m_tmp / "text.cab", std::string(200, 't'));
    auto version = ReadFile(cabtest::MakeCabinet(m_tmp.Path(), {{"a", "a"}}, 0, "v"));
    version[24] = 4;  // version 1.4
    WriteFile(m_tmp / "version.cab", version);
    auto corrupt =
        ReadFile(cabtest::MakeCabinet(m_tmp.Path(), {{"a", std::string(100, 'a')}}, 0, "c"));
    corrupt[corrupt.size() - 1] ^= 0x55;  // the block's checksum no longer matches
    WriteFile(m_tmp / "corrupt.cab", corrupt);

    const struct {
        std::vector<std::string> args;
        int status;
        const char* name;
    } cases[] = {
        {{"list", "missing.cab"}, 1, "FDIERROR_CABINET_NOT_FOUND"},
        {{"list", "short.cab"}, 2, "FDIERROR_NOT_A_CABINET"},
        {{"extract", "text.cab"}, 2, "FDIERROR_NOT_A_CABINET"},
        {{"test", "version.cab"}, 3, "FDIERROR_UNKNOWN_CABINET_VERSION"},
        {{"test", "corrupt.cab"}, 4, "FDIERROR_CORRUPT_CABINET"},
    };
    for (const auto& c : cases) {
        const auto r = Run(c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.args.back()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
    }
}

// The good set needs at least two cabinets for 40000 bytes under 34000. Each case keeps good[0]
// and swaps or drops the second, so the failure comes while moving on to the next cabinet.
TEST_F(Cabtool, NextCabinetProblemsExitWithThatAttemptsCode) {
    const std::vector<FileSpec> files = {{"big.bin", std::string(40000, 'b')}};
    const auto good = cabtest::BuildCabinets(files, 34000, "set");
    ASSERT_GE(good.size(), 2u);

    // Another set of the same names with another set id, and one with the
    // same id but a data reserve.
    cabbuild::SetOptions other;
    other.maxCabinetSize = 34000;
    other.setID = 0x4321;
    other.cabinetName = cabbuild::SetNamer("set");
    cabbuild::SetOptions reserved = other;
    reserved.setID = 0x1234;
    reserved.reservePresent = true;
    reserved.dataReserveSize = 4;
    std::vector<cabbuild::CabinetImage> wrongSet, wrongReserve;
    std::string error;
    // Each pair holds pointers, so Build writes straight into wrongSet or wrongReserve even though
    // the pair itself is copied.
    for (auto [options, out] :
         {std::pair{&other, &wrongSet}, std::pair{&reserved, &wrongReserve}}) {
        cabbuild::CabinetWriter writer(*options);
        ASSERT_TRUE(writer.StartFolder("none", &error));
        writer.AddFile("big.bin", cabtest::Bytes(std::string(40000, 'b')), cabtest::kDate,
                       cabtest::kTime);
        ASSERT_TRUE(writer.Build(out, &error)) << error;
    }

    const struct {
        const char* folder;
        const cabbuild::CabinetImage* second;  // nullptr: missing
        int status;
        const char* name;
    } cases[] = {
        {"missing", nullptr, 1, "FDIERROR_CABINET_NOT_FOUND"},
        {"wrongset", &wrongSet[1], 10, "FDIERROR_WRONG_CABINET"},
        {"reserve", &wrongReserve[1], 9, "FDIERROR_RESERVE_MISMATCH"},
    };
    // Each case gets its own folder so the second cabinets of different cases never meet. list,
    // test and extract must all fail alike and name set2.cab, the next cabinet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ::mkdir((m_tmp / c.folder).c_str(), 0755);
        std::vector<cabbuild::CabinetImage> images = {good[0]};
        if (c.second) images.push_back(*c.second);
        cabtest::WriteCabinets(images, m_tmp / c.folder);
        const std::string cab = std::string(c.folder) + "/set.cab";
        const std::vector<std::vector<std::string>> runs = {
            {"list", cab}, {"test", cab}, {"extract", "-d", "out", cab}};
        for (const auto& args : runs) {
            const auto r = Run(args);
            EXPECT_EQ(r.status, c.status) << args[0] << ": " << r.err;
            EXPECT_EQ(Lines(r.err), 1u) << r.err;
            EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("set2.cab"), std::string::npos) << r.err;
        }
    }
}

// Each name tries to leave a/dest: a backslash parent path, a leading backslash, a drive letter, a
// forward-slash parent path and a path through a link. Every one must give status 8 and
// FDIERROR_TARGET_FILE, with evil.txt in none of the places checked.
TEST_F(Cabtool, HostileNamesAreRefusedAndNothingLeavesTheDestination) {
    ::mkdir((m_tmp / "a").c_str(), 0755);
    ::mkdir((m_tmp / "a/dest").c_str(), 0755);
    ::mkdir((m_tmp / "outside").c_str(), 0755);
    // The link inside the destination points to outside/, so following it for "link\evil.txt"
    // would land outside/evil.txt, which is checked below.
    ASSERT_EQ(::symlink((m_tmp / "outside").c_str(), (m_tmp / "a/dest/link").c_str()), 0);
    for (const char* name :
         {"..\\..\\evil.txt", "\\abs.txt", "C:\\x.txt", "a/../../evil.txt", "link\\evil.txt"}) {
        SCOPED_TRACE(name);
        // hostile.cab is rebuilt on each pass, so every run sees only the current name.
        const std::string cab = cabtest::MakeCabinet(m_tmp.Path(), {{name, "evil"}}, 0, "hostile");
        const auto r = Run({"extract", "-d", "a/dest", "hostile.cab"});
        EXPECT_EQ(r.status, 8) << r.err;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("FDIERROR_TARGET_FILE"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(m_tmp / "evil.txt"));
        EXPECT_FALSE(Exists(m_tmp / "a/evil.txt"));
        EXPECT_FALSE(Exists(m_tmp / "outside/evil.txt"));
        EXPECT_FALSE(Exists("/abs.txt"));
    }
}

}  // namespace

namespace {

// The manual and the built-in help describe the same options: an option
// added to a command's table without a word in man/cabtool.1 fails here.
TEST(CabtoolManual, DescribesEveryCommandAndOption) {
    // The folder only serves as the working folder for the runs; nothing is written into it.
    cabtest::TempDir dir;
    const std::string manual = cabtest::ReadFile(CABTOOL_MAN_PAGE);
    ASSERT_FALSE(manual.empty());
    // The lambda escapes each '-' the way the manual writes it, so "--directory" is looked up as
    // "\-\-directory".
    auto roff = [](std::string text) {  // "-" is written "\-" in the page
        std::string escaped;
        for (char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        return escaped;
    };
    const std::string overview = cabtest::RunCabtool({"--help"}, dir.Path()).out;
    // Adding 10, the length of "Commands:\n", starts the parse on the first command line.
    const size_t commandsAt = overview.find("Commands:\n");
    ASSERT_NE(commandsAt, std::string::npos);
    std::istringstream lines(overview.substr(commandsAt + 10));
    std::string line;
    int commands = 0;
    // The loop stops at the first line not starting with two spaces, which ends the command list.
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        // The command is the text from column 2 up to the next space, so "  list ..." gives
        // "list".
        const std::string command = line.substr(2, line.find(' ', 2) - 2);
        ++commands;
        EXPECT_NE(manual.find(".B " + command), std::string::npos)
            << command << " is not in the manual";
        std::istringstream help(cabtest::RunCabtool({command, "--help"}, dir.Path()).out);
        std::string optionLine;
        while (std::getline(help, optionLine)) {
            const size_t at = optionLine.find("--");
            // Only lines starting "  -" and containing "--" name a long option; other lines are
            // skipped.
            if (optionLine.rfind("  -", 0) != 0 || at == std::string::npos) continue;
            // The option runs from "--" to the first '=' or space, so "--directory=DIR" gives
            // "--directory"; if neither follows, substr takes the rest of the line.
            const std::string option =
                optionLine.substr(at, optionLine.find_first_of("= ", at) - at);
            EXPECT_NE(manual.find(roff(option)), std::string::npos)
                << "man/cabtool.1 does not describe " << option << " of " << command;
        }
    }
    // Requires at least four commands, so a help text the loop fails to parse cannot pass with
    // nothing checked.
    EXPECT_GE(commands, 4);
}

}  // namespace
