// cabtool keygen, sign, verify, create --sign and list as a user runs them:
// exit statuses, the one-line reasons, and that signing changes no file
// inside a cabinet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../cabclient/cab_fixture.h"

namespace {

namespace fs = std::filesystem;
using cabtest::ReadFile;

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    cabtest::WriteFile(path, bytes);
}

// The result of one cabtool run: status is the exit status, or -1 when popen failed or the process
// ended by a signal; out is stdout and err is stderr.
struct Result {
    int status = -1;
    std::string out, err;
};

class CabtoolSignTest : public ::testing::Test {
  protected:
    // Runs cabtool through the shell from inside the temporary directory, so every path in args is
    // relative to it. The args are pasted in unquoted, so each space separates arguments. Stdout
    // is read through the pipe to its end before pclose waits for the process. Stderr goes to
    // stderr.txt in the same directory, is overwritten by each run and is read back afterwards.
    Result Run(const std::string& args) {
        const std::string errPath = dir_ / "stderr.txt";
        const std::string command =
            "cd '" + dir_.Path() + "' && '" CABTOOL_PATH "' " + args + " 2>'" + errPath + "'";
        Result result;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[512];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            result.out += buffer;
        const int status = pipe == nullptr ? -1 : ::pclose(pipe);
        // A death by signal maps to -1, so it can never match an expected status such as 0, 1, 12
        // or 64.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.err = ReadFile(errPath);
        return result;
    }
    // Every file below `rel`, by relative path, with its bytes.
    std::map<std::string, std::string> Tree(const std::string& rel) {
        std::map<std::string, std::string> files;
        // Keys are paths relative to rel, e.g. sub/a.txt for in/sub/a.txt when rel is "in", so
        // comparing two maps checks names and contents at once.
        for (const auto& item : fs::recursive_directory_iterator(dir_ / rel))
            if (item.is_regular_file())
                files[fs::relative(item.path(), dir_ / rel).string()] = ReadFile(item.path());
        return files;
    }
    // A three-cabinet MSZIP set set.cab, set2.cab, set3.cab of the tree in.
    void MakeSet() {
        std::string noise;  // does not compress, so the set needs three cabinets
        uint32_t x = 7;
        for (int i = 0; i < 120000; ++i) {
            // A 32-bit linear congruential step that wraps modulo 2^32; keeping only the top byte
            // gives the same 120000 bytes from the fixed seed on every run.
            x = x * 1103515245u + 12345u;
            noise += static_cast<char>(x >> 24);
        }
        WriteFile(dir_ / "in/big.bin", noise);
        WriteFile(dir_ / "in/sub/a.txt", "alpha");
        WriteFile(dir_ / "in/z.txt", "zulu");
        // With 120000 incompressible bytes and at most 50000 bytes per cabinet, two cabinets
        // cannot hold the input, and the check for set3.cab confirms the three-way split the tests
        // rely on.
        const Result created = Run("create -m mszip --max-cabinet-size 50000 -o set.cab in");
        ASSERT_EQ(created.status, 0) << created.err;
        ASSERT_TRUE(fs::exists(dir_ / "set3.cab"));
    }
    // Works only once set.cab is signed with the named key; otherwise verify prints no success
    // line and the result is empty, so expected strings built from it fail to match.
    std::string KeyId(const std::string& name) {
        // keygen prints it; taken from verify's success line instead of parsing keygen's.
        const Result r = Run("verify --key " + name + ".pub set.cab");
        // For stdout ending "...by key <id>\n", rfind finds that last "key " and the 16 characters
        // after it are the id, stopping just before the newline.
        const size_t at = r.out.rfind("key ");
        return at == std::string::npos ? "" : r.out.substr(at + 4, 16);
    }

    // Each test gets its own directory; every Run starts in it and every path in the tests is
    // relative to it.
    cabtest::TempDir dir_;
};

TEST_F(CabtoolSignTest, KeygenWritesAPairOnceAndNeverOverwrites) {
    const Result r = Run("keygen -o release");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "release.key").c_str(), &st), 0);
    // The secret half must be readable and writable by its owner only, with nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string pub = ReadFile(dir_ / "release.pub");
    // 8 characters for the "ed25519 " prefix, 64 hex digits for the 32-byte key, and one newline.
    EXPECT_EQ(pub.size(), 8u + 64u + 1u);
    EXPECT_EQ(pub.rfind("ed25519 ", 0), 0u);
    EXPECT_EQ(pub.back(), '\n');
    EXPECT_NE(r.out.find("key id "), std::string::npos);

    const std::string secret = ReadFile(dir_ / "release.key");
    const Result again = Run("keygen -o release");
    // A second keygen to the same name fails with status 1 and leaves both existing files
    // byte-identical.
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "cabtool: keygen: release.key already exists\n");
    EXPECT_EQ(ReadFile(dir_ / "release.key"), secret);
    EXPECT_EQ(ReadFile(dir_ / "release.pub"), pub);

    fs::remove(dir_ / "release.key");  // the public half alone still blocks
    EXPECT_EQ(Run("keygen -o release").status, 1);
    // The refused run also writes nothing, so the removed secret half stays missing.
    EXPECT_FALSE(fs::exists(dir_ / "release.key"));
    // 64 is the status these tests expect for a malformed command line: here a missing -o, then a
    // surplus argument.
    EXPECT_EQ(Run("keygen").status, 64);
    EXPECT_EQ(Run("keygen -o other extra").status, 64);
}

TEST_F(CabtoolSignTest, SigningInPlaceLeavesTheExtractedFilesByteIdentical) {
    MakeSet();
    ASSERT_EQ(Run("keygen -o k").status, 0);
    // This unsigned extraction is the reference that every later extraction is compared against.
    ASSERT_EQ(Run("extract -d before set.cab").status, 0);
    const auto sizeBefore = fs::file_size(dir_ / "set.cab");

    const Result signedRun = Run("sign --key k.key set.cab set2.cab");  // set2 comes with set.cab
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    // One sign run covers all three cabinets. KeyId reads the id back through verify, so this also
    // checks that sign and verify print the same id.
    EXPECT_EQ(signedRun.out, "set.cab: signed 3 cabinets with key " + KeyId("k") + "\n");
    // Signing a cabinet that had no reserve grows it by 104 bytes; the single-cabinet tests show
    // 100 when the reserve fields already exist.
    EXPECT_EQ(fs::file_size(dir_ / "set.cab"), sizeBefore + 104);

    // Extraction does not look at signatures: the same files come out.
    const Result extracted = Run("extract -d after set.cab");
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(Tree("after"), Tree("before"));
    // The input tree holds three files, so two empty extractions could not pass the comparison
    // above.
    EXPECT_EQ(Tree("after").size(), 3u);
    EXPECT_EQ(Run("test set.cab").status, 0);

    const Result verified = Run("verify --key k.pub set.cab");
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out,
              "set.cab: valid signature on all 3 cabinets of its set by key " + KeyId("k") + "\n");

    const Result listed = Run("list set2.cab");
    // list numbers cabinets from 1, so set2.cab, the second cabinet, shows as cabinet 2 of 3.
    EXPECT_NE(listed.out.find("signature: signed by key " + KeyId("k") + ", cabinet 2 of 3"),
              std::string::npos)
        << listed.out;
    // Signing again (with another key) replaces the block; nothing grows.
    ASSERT_EQ(Run("keygen -o k2").status, 0);
    ASSERT_EQ(Run("sign --key k2.key set.cab").status, 0);
    // The size is still sizeBefore + 104, so the new block overwrote the old one rather than being
    // added after it.
    EXPECT_EQ(fs::file_size(dir_ / "set.cab"), sizeBefore + 104);
    EXPECT_EQ(Run("verify --key k2.pub set.cab").status, 0);
    ASSERT_EQ(Run("extract -d again set.cab").status, 0);
    // Re-signing, too, must leave the extracted files unchanged.
    EXPECT_EQ(Tree("again"), Tree("before"));
}

TEST_F(CabtoolSignTest, VerifyNamesWhatIsWrongInOneLine) {
    MakeSet();
    ASSERT_EQ(Run("keygen -o k").status, 0);
    ASSERT_EQ(Run("keygen -o stranger").status, 0);
    // Kept so that an unsigned member can be put back into an otherwise signed set below.
    const std::string unsignedSecond = ReadFile(dir_ / "set2.cab");
    const Result unsignedRun = Run("verify --key k.pub set.cab");
    // 12 is the status for every verification failure below, whatever the reason; only the message
    // differs.
    EXPECT_EQ(unsignedRun.status, 12);
    EXPECT_EQ(unsignedRun.err, "cabtool: verify: set.cab: unsigned\n");

    ASSERT_EQ(Run("sign --key k.key set.cab").status, 0);
    const std::string id = KeyId("k");
    const std::string signedSecond = ReadFile(dir_ / "set2.cab");
    std::string flipped = signedSecond;
    // XOR 0x20 changes one bit in the middle of the file, well past the header, so the length
    // still matches and only the signature check can catch it.
    flipped[flipped.size() / 2] ^= 0x20;
    // Each case gives the --key arguments, the bytes to put in place of set2.cab, and the expected
    // status and stderr. The --key=k.pub form is accepted, and one right key among several is
    // enough.
    struct Case {
        const char* what;
        std::string keys;
        std::string second;  // bytes of set2.cab
        int status;
        std::string err;
    } cases[] = {
        {"valid", "--key k.pub", signedSecond, 0, ""},
        {"two keys, one right", "--key stranger.pub --key=k.pub", signedSecond, 0, ""},
        {"other key", "--key stranger.pub", signedSecond, 12,
         "cabtool: verify: set.cab: signed by unknown key " + id + "\n"},
        {"flipped byte in the second cabinet", "--key k.pub", flipped, 12,
         "cabtool: verify: set2.cab: bad signature\n"},
        {"unsigned second cabinet", "--key k.pub", unsignedSecond, 12,
         "cabtool: verify: set2.cab: unsigned\n"},
        {"second cabinet cut short", "--key k.pub", signedSecond.substr(0, 1000), 12,
         "cabtool: verify: set2.cab: cut short (1000 of " + std::to_string(signedSecond.size()) +
             " bytes)\n"},
        {"second cabinet replaced by the third", "--key k.pub", ReadFile(dir_ / "set3.cab"), 12,
         "cabtool: verify: set2.cab: is cabinet 3 of its set, 2 expected here\n"},
        {"not a key file", "--key set.cab", signedSecond, 12,
         "cabtool: verify: set.cab: line 1 is not a public key\n"},
        {"no key", "", signedSecond, 64, ""},
    };
    // Each case overwrites set2.cab before its run, so the cases do not depend on their order.
    // Verify always starts at set.cab, and a fault further in is reported under the name of the
    // cabinet where it lies.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir_ / "set2.cab", c.second);
        const Result r = Run("verify " + c.keys + " set.cab");
        EXPECT_EQ(r.status, c.status);
        // For the usage error, status 64, stderr is not compared; that case's empty err is not an
        // expectation.
        if (c.status != 64) {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(CabtoolSignTest, CreateSignsWhatItWritesAndRefusesABadKeyFirst) {
    WriteFile(dir_ / "in/a.txt", "alpha");
    ASSERT_EQ(Run("keygen -o k").status, 0);
    // A cabinet written by create --sign must verify and extract like any other.
    const Result created = Run("create -m lzx --sign k.key -o pkg.cab in");
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(Run("verify --key k.pub pkg.cab").status, 0);
    ASSERT_EQ(Run("extract -d out pkg.cab").status, 0);
    EXPECT_EQ(ReadFile(dir_ / "out/a.txt"), "alpha");

    // A one-line file that is not a valid secret key, so the refusal below is about the file's
    // contents.
    WriteFile(dir_ / "bad.key", "ed25519-secret 00\n");
    const Result refused = Run("create --sign bad.key -o other.cab in");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "cabtool: create: bad.key is not a secret key file (made by cabtool keygen)\n");
    // The key is checked before anything is written, so a refused create leaves no cabinet behind.
    EXPECT_FALSE(fs::exists(dir_ / "other.cab"));
}

// create --sign signs a set from its cabinets under their temporary names:
// the result is the set that signing it by its names afterwards gives (split
// to leave room for the 104 bytes signing adds to each cabinet).
TEST_F(CabtoolSignTest, CreateSignsASetAsSigningItAfterwardsWould) {
    MakeSet();
    ASSERT_EQ(Run("keygen -o k").status, 0);
    for (const std::string name : {"set.cab", "set2.cab", "set3.cab"})
        WriteFile(dir_ / name, "an older " + name);  // replaced, never read
    // A shared prefix, so the same create can be rerun below with a smaller size and without
    // --sign.
    const std::string create = "create -m mszip -o set.cab --max-cabinet-size ";
    const Result created = Run(create + "50000 --sign k.key in");
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find("set3.cab: "), std::string::npos) << created.out;
    // The text after the last line ending in "bytes" must be exactly "set.cab: signed", so signing
    // is reported once, for the whole set, after every cabinet's line.
    EXPECT_EQ(created.out.substr(created.out.rfind("bytes\n") + 6), "set.cab: signed\n");
    const Result verified = Run("verify --key k.pub set.cab");
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("on all 3 cabinets"), std::string::npos) << verified.out;
    // A snapshot of the whole directory, taken before the rerun below overwrites the cabinets.
    const auto signedByCreate = Tree(".");

    // 50000 - 104 = 49896: splitting at this size leaves each cabinet room for the 104 bytes that
    // signing adds. Only then can signing afterwards reproduce create --sign byte for byte.
    ASSERT_EQ(Run(create + std::to_string(50000 - 104) + " in").status, 0);
    ASSERT_EQ(Run("sign --key k.key set.cab").status, 0);
    for (const std::string name : {"set.cab", "set2.cab", "set3.cab"})
        EXPECT_EQ(signedByCreate.at(name), ReadFile(dir_ / name)) << name;
    // Any file whose name starts with a dot counts as left behind by create --sign.
    for (const auto& [name, bytes] : signedByCreate)
        EXPECT_NE(fs::path(name).filename().string()[0], '.') << "left behind: " << name;
}

// --max-cabinet-size bounds the files that create leaves, signed or not: a
// set split to fit a size still fits it once create --sign has signed it.
TEST_F(CabtoolSignTest, CreateSignKeepsEveryCabinetWithinTheMaximumSize) {
    MakeSet();
    ASSERT_EQ(Run("keygen -o k").status, 0);
    const Result created =
        Run("create -m mszip --max-cabinet-size 50000 --sign k.key -o set.cab in");
    ASSERT_EQ(created.status, 0) << created.err;
    ASSERT_EQ(Run("verify --key k.pub set.cab").status, 0);
    // Each of the three signed cabinets, measured on disk, fits the bound with its signature block
    // included.
    for (const std::string name : {"set.cab", "set2.cab", "set3.cab"})
        EXPECT_LE(fs::file_size(dir_ / name), 50000u) << name;
}

TEST_F(CabtoolSignTest, SignRefusesWhatItCannotSignWhole) {
    MakeSet();
    ASSERT_EQ(Run("keygen -o k").status, 0);
    const std::string before = ReadFile(dir_ / "set2.cab");
    // Naming a middle cabinet is refused with status 1, and that file is left untouched.
    const Result middle = Run("sign --key k.key set2.cab");
    EXPECT_EQ(middle.status, 1);
    EXPECT_EQ(middle.err,
              "cabtool: sign: set2.cab is not the first cabinet of its set; give the first one\n");
    EXPECT_EQ(ReadFile(dir_ / "set2.cab"), before);

    fs::remove(dir_ / "set3.cab");  // a set that can't be read whole is left as it is
    const std::string first = ReadFile(dir_ / "set.cab");
    // With set3.cab gone the set cannot be read whole, so nothing is signed: the first two
    // cabinets keep their exact bytes.
    EXPECT_EQ(Run("sign --key k.key set.cab").status, 1);
    EXPECT_EQ(ReadFile(dir_ / "set.cab"), first);
    EXPECT_EQ(ReadFile(dir_ / "set2.cab"), before);

    EXPECT_EQ(Run("sign --key k.pub set.cab").status, 1);  // a public key can't sign
    // Status 64 for a missing --key, then for a missing cabinet name.
    EXPECT_EQ(Run("sign set.cab").status, 64);
    EXPECT_EQ(Run("sign --key k.key").status, 64);
    // Nothing left behind by the refused runs.
    for (const auto& item : fs::directory_iterator(dir_.Path()))
        EXPECT_EQ(item.path().filename().string().find(".signing-"), std::string::npos)
            << item.path();
}

// Ctrl-C while the signed copies are being written leaves the set as it was
// and none of the copies behind.
TEST_F(CabtoolSignTest, AnInterruptedSigningLeavesTheSetAsItWas) {
    std::string noise;  // does not compress: about a hundred cabinets
    uint32_t x = 11;
    // 4 << 20 is 4194304 bytes. Stored uncompressed in cabinets of at most 40000 bytes, that makes
    // over a hundred cabinets, well above the 50 asserted below. Signing therefore runs long
    // enough to be interrupted.
    for (int i = 0; i < (4 << 20); ++i) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    WriteFile(dir_ / "in/noise.bin", noise);
    fs::create_directories(dir_ / "cabs");
    ASSERT_EQ(Run("create -q -m none --max-cabinet-size 40000 -o cabs/set.cab in").status, 0);
    ASSERT_EQ(Run("keygen -o k").status, 0);
    // The unsigned set as it stands. Afterwards the directory must match it exactly, which also
    // fails if a copy was left, since Tree lists every file.
    const auto before = Tree("cabs");
    ASSERT_GT(before.size(), 50u);

    const pid_t pid = ::fork();
    // In the child: send its output to /dev/null and move to the test directory so the relative
    // paths resolve, then replace the process with cabtool sign. Status 127 marks a failed chdir
    // or exec.
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (::chdir(dir_.Path().c_str()) != 0) ::_exit(127);
        ::execl(CABTOOL_PATH, CABTOOL_PATH, "sign", "--key", "k.key", "cabs/set.cab",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Each copy is flushed before the next is written: the first one shows
    // up long before the last is done.
    bool copying = false;
    // Polls at most 100000 times, sleeping 100 microseconds after each empty scan, for the first
    // ".signing-" file to appear in cabs.
    for (int i = 0; i < 100000 && !copying; ++i) {
        for (const auto& item : fs::directory_iterator(dir_ / "cabs"))
            if (item.path().filename().string().find(".signing-") != std::string::npos)
                copying = true;
        if (!copying) ::usleep(100);
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(copying);
    // The process must die from SIGINT itself, not exit with a status.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(Tree("cabs") == before);
    for (const auto& item : fs::directory_iterator(dir_ / "cabs"))
        EXPECT_EQ(item.path().filename().string().find(".signing-"), std::string::npos)
            << item.path();
}

}  // namespace
