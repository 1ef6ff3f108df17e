// What "cabtool extract" and "cabtool create" leave after a power cut or a
// kill at any moment: a file under its final name is complete and correct,
// or the file it replaces, or absent; a file that was there is never lost;
// a run that finished leaves every file in place and nothing temporary,
// even when the power goes right after it reported success.
//
// The cuts use the test build of the real tool (platform/fault.h): the run
// ends at its n-th file-system operation, and the tree below the root is
// first put back to what a disk keeps after losing power then (only what
// was flushed, as each mode says).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../cabclient/cab_fixture.h"
#include "platform/fault.h"
#include "sweep_stride.h"
#include "tests/support/spawn.h"
#include "tree_snapshot.h"

namespace {

using cabtest::ReadFile;
using cabtest::TempDir;
using cabtest::WriteFile;

struct Outcome {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string err;
};

pid_t Start(const char* binary, const std::vector<std::string>& args, const std::string& workDir,
            const std::vector<std::string>& env, const std::string& errPath) {
    testsupport::SpawnOptions options;
    options.argv = {binary};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.workDir = workDir;
    options.stderrPath = errPath;
    options.addEnv = env;
    return testsupport::Spawn(options);
}

Outcome Wait(pid_t pid, const std::string& errPath) {
    Outcome outcome;
    outcome.status = testsupport::WaitFor(pid).ShellStatus();
    outcome.err = ReadFile(errPath);
    return outcome;
}

Outcome RunTool(const char* binary, const std::vector<std::string>& args,
                const std::string& workDir, const std::vector<std::string>& env) {
    const std::string errPath = workDir + "/stderr.txt";
    return Wait(Start(binary, args, workDir, env, errPath), errPath);
}

// Every entry below dir, links not followed: relative path -> bytes ("/"
// for a folder, kNotAFile for anything else).
const std::string kNotAFile = "\x01(not a file)";
std::map<std::string, std::string> ReadTree(const std::string& dir) {
    std::map<std::string, std::string> tree;
    for (auto& [path, node] : testsupport::SnapshotTree(dir))
        tree[path] = node.kind == testsupport::NodeKind::kFile     ? std::move(node.bytes)
                     : node.kind == testsupport::NodeKind::kFolder ? "/"
                                                                   : kNotAFile;
    return tree;
}

bool IsTemporary(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Signing writes its copies as ".<cabinet>.signing-<hex>".
    if (name.size() > 1 && name[0] == '.' && name.find(".signing-") != std::string::npos)
        return true;
    return name.rfind(".cabtool-", 0) == 0 && name.size() > 5 &&
           name.compare(name.size() - 5, 5, ".part") == 0;
}

// What may stand under each final name: its new bytes, and what was there
// before (kAbsent: nothing; a file that was there must never be lost).
const std::string kAbsent = "\x01(absent)";
struct Expected {
    std::string path;
    std::string before;  // kAbsent or the old bytes
    std::string after;
};

// Empty when the tree below root is one a power cut or kill may leave:
// each final name holds its old or its new bytes (its new bytes, with
// nothing temporary left, when finished), folders only where expected,
// temporary files only when the run did not finish.
std::string CheckTree(const std::string& root, const std::vector<Expected>& files,
                      const std::set<std::string>& folders, bool finished) {
    std::map<std::string, std::string> tree = ReadTree(root);
    std::string problems;
    for (const Expected& file : files) {
        const auto found = tree.find(file.path);
        const std::string now = found == tree.end() ? kAbsent : found->second;
        if (now == file.after || (!finished && now == file.before)) {
            if (found != tree.end()) tree.erase(found);
            continue;
        }
        problems += "  " + file.path + ": " +
                    (now == kAbsent       ? std::string("missing")
                     : now == file.before ? std::string("still the old file")
                     : now == "/"         ? std::string("a folder")
                     : now == kNotAFile   ? std::string("not a plain file")
                                          : std::to_string(now.size()) + " wrong bytes") +
                    "\n";
        if (found != tree.end()) tree.erase(found);
    }
    for (const auto& [path, bytes] : tree) {
        if (bytes == "/" && folders.count(path) != 0) continue;
        if (!finished && IsTemporary(path)) continue;
        problems += "  unexpected " + path + (bytes == "/" ? " (folder)" : "") + "\n";
    }
    return problems;
}

const char* const kPowerLossModes[] = {"all", "keep-names", "keep-data", "random:7"};

// One command and the tree it changes, restored before each run.
struct Scenario {
    std::string name;
    std::vector<std::string> args;  // run in the work folder
    std::string root;               // below the work folder: what a power cut touches
    std::vector<Expected> files;    // below root
    std::set<std::string> folders;  // below root, allowed to exist
};

class DurableOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        // Inputs outside the cut root: a cabinet with a subfolder tree, a
        // read-only file, a file that spans several blocks, and a file
        // that replaces one already there.
        const std::string big = cabtest::Pattern(70000, 3, true);
        const std::string small = cabtest::Pattern(900, 4, true);
        cabtest::MakeCabinet(m_tmp.Path(), {{"a.txt", small},
                                            {"replaced.txt", "new bytes"},
                                            {"sub\\big.bin", big},
                                            {"sub\\deep\\ro.txt", "read-only", 0x21}});
        ::mkdir((m_tmp / "in").c_str(), 0755);
        WriteFile(m_tmp / "in/one.txt", big);
        WriteFile(m_tmp / "in/two.txt", small);
        WriteFile(m_tmp / "in/three.bin", cabtest::Pattern(40000, 5));

        m_extract = {"extract",
                     {"extract", "-q", "-j1", "-d", "root/out", "test.cab"},
                     "root",
                     {{"out/a.txt", kAbsent, small},
                      {"out/replaced.txt", "old bytes", "new bytes"},
                      {"out/sub/big.bin", kAbsent, big},
                      {"out/sub/deep/ro.txt", kAbsent, "read-only"},
                      {"out/kept.txt", "not in the cabinet", "not in the cabinet"}},
                     {"out", "out/sub", "out/sub/deep"}};
        // A single cabinet replacing an older one, and a set of three.
        m_create = {"create",
                    {"create", "-q", "-j1", "-m", "none", "-o", "root/new.cab", "in"},
                    "root",
                    {{"new.cab", "an old cabinet", Reference({"-m", "none"}, "new.cab")}},
                    {}};
        m_createSet = {"create a set",
                       {"create", "-q", "-j1", "-m", "none", "--max-cabinet-size", "50000", "-o",
                        "root/set.cab", "in"},
                       "root",
                       {},
                       {}};
        const std::vector<std::string> setArgs = {"-m", "none", "--max-cabinet-size", "50000"};
        for (const std::string name : {"set.cab", "set2.cab", "set3.cab"})
            m_createSet.files.push_back({name, kAbsent, Reference(setArgs, name)});
    }

    // The bytes `cabtool create` writes for in/ (it writes the same bytes
    // every time), made once without any cut.
    std::string Reference(const std::vector<std::string>& options, const std::string& name) {
        const std::string dir = m_tmp / "reference";
        ::mkdir(dir.c_str(), 0755);
        std::vector<std::string> args = {"create", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(),
                    {"-o", "reference/" + (name.rfind("set", 0) == 0 ? "set.cab" : name), "in"});
        if (cabtest::Exists(dir + "/" + name)) return ReadFile(dir + "/" + name);
        const Outcome made = RunTool(CABTOOL_PATH, args, m_tmp.Path(), {});
        EXPECT_EQ(made.status, 0) << made.err;
        return ReadFile(dir + "/" + name);
    }

    // Puts the root back to its state before the command.
    void Restore(const Scenario& s) {
        const std::string root = m_tmp / s.root;
        std::filesystem::remove_all(root);
        ::mkdir(root.c_str(), 0755);
        for (const Expected& file : s.files) {
            if (file.before == kAbsent) continue;
            std::filesystem::create_directories(
                std::filesystem::path(root + "/" + file.path).parent_path());
            WriteFile(root + "/" + file.path, file.before);
        }
    }

    std::vector<std::string> PowerLoss(const Scenario& s, const std::string& mode) {
        return {"MG_POWER_LOSS=" + mode, "MG_POWER_LOSS_ROOT=" + (m_tmp / s.root)};
    }

    // Cuts the run at every operation (each point with one mode, the modes
    // taking turns), and right after a run that finished with each mode.
    void CutEverywhere(const Scenario& s) {
        std::string failures;
        uint64_t points = 0, total = 0;
        const uint64_t stride = testsupport::kSweepStride;
        for (uint64_t n = 1;; n += stride) {
            total = n;
            Restore(s);
            const std::string mode = kPowerLossModes[(n / stride) % std::size(kPowerLossModes)];
            std::vector<std::string> env = PowerLoss(s, mode);
            env.push_back("MG_CRASH_FS_OP=" + std::to_string(n));
            const Outcome cut = RunTool(CABTOOL_KNOBS_PATH, s.args, m_tmp.Path(), env);
            const bool finished = cut.status != platform::kCrashExitStatus;
            if (finished) {
                EXPECT_EQ(cut.status, 0) << s.name << " without a cut: " << cut.err;
                break;
            }
            ++points;
            const std::string problems = CheckTree(m_tmp / s.root, s.files, s.folders, false);
            if (!problems.empty())
                failures +=
                    "power cut (" + mode + ") at operation " + std::to_string(n) + ":\n" + problems;
            ASSERT_LT(n, 5000u) << "the run never ends";
        }
        // At least the writes, the flushes and the renames.
        EXPECT_GT(total, 10u) << s.name << ": the sweep met too few operations";
        for (const char* mode : kPowerLossModes) {
            Restore(s);
            std::vector<std::string> env = PowerLoss(s, mode);
            env.push_back("MG_CRASH_FS_OP=end");
            const Outcome cut = RunTool(CABTOOL_KNOBS_PATH, s.args, m_tmp.Path(), env);
            EXPECT_NE(cut.err.find("finished with status 0"), std::string::npos) << cut.err;
            const std::string problems = CheckTree(m_tmp / s.root, s.files, s.folders, true);
            if (!problems.empty())
                failures += std::string("power cut (") + mode + ") after success:\n" + problems;
        }
        EXPECT_EQ(failures, "") << s.name << ", " << points << " points";
    }

    // The file-system operations of an uninterrupted run: the crash point
    // is reached exactly when it is not beyond them.
    uint64_t OperationCount(const Scenario& s) {
        const auto crashes = [&](uint64_t n) {
            Restore(s);
            return RunTool(CABTOOL_KNOBS_PATH, s.args, m_tmp.Path(),
                           {"MG_CRASH_FS_OP=" + std::to_string(n)})
                       .status == platform::kCrashExitStatus;
        };
        uint64_t low = 0, high = 64;  // crashes(low) or low == 0; !crashes(high)
        while (crashes(high)) {
            low = high;
            high *= 2;
            if (high > 100000) return 0;
        }
        while (high - low > 1) {
            const uint64_t mid = (low + high) / 2;
            (crashes(mid) ? low : high) = mid;
        }
        return low;
    }

    // Fails operation n of one run: a run that fails says so, and leaves
    // old or new files only, with nothing temporary. Adds what went wrong
    // to failures and, when the run failed, what it said to messages.
    void FailOnce(const Scenario& s, uint64_t n, std::string& failures,
                  std::multimap<uint64_t, std::string>& messages) {
        Restore(s);
        const Outcome run = RunTool(CABTOOL_KNOBS_PATH, s.args, m_tmp.Path(),
                                    {"MG_FAIL_FS_OP=" + std::to_string(n)});
        // An input that cannot be read is packed as zeros (and warned
        // about): that cabinet is complete, but not the reference.
        const bool inputLost = run.err.find("stored as zeros") != std::string::npos;
        const std::string problems =
            inputLost ? "" : CheckTree(m_tmp / s.root, s.files, s.folders, run.status == 0);
        std::string leftover;
        for (const auto& entry : ReadTree(m_tmp / s.root))
            if (IsTemporary(entry.first)) leftover += " " + entry.first;
        if (!problems.empty() || !leftover.empty())
            failures += "operation " + std::to_string(n) + " failed (status " +
                        std::to_string(run.status) + "): " + run.err + problems +
                        (leftover.empty() ? "" : "  left:" + leftover + "\n");
        if (run.status != 0) {
            EXPECT_NE(run.err.find("cabtool: "), std::string::npos) << n;
            messages.emplace(n, std::to_string(run.status) + " " + run.err);
        }
    }

    // Fails each operation in turn (see FailOnce). Returns what the failing
    // runs said, by operation (one entry per run, so that a run tried again
    // adds to what the earlier one said instead of replacing it).
    std::multimap<uint64_t, std::string> FailEverywhere(const Scenario& s) {
        const uint64_t total = OperationCount(s);
        EXPECT_GT(total, 10u) << s.name;
        std::string failures;
        std::multimap<uint64_t, std::string> messages;
        for (uint64_t n = 1; n <= total; n += testsupport::kSweepStride)
            FailOnce(s, n, failures, messages);
        EXPECT_EQ(failures, "") << s.name << ", " << total << " operations";
        return messages;
    }

    TempDir m_tmp;
    Scenario m_extract, m_create, m_createSet;
};

TEST_F(DurableOutput, ExtractSurvivesAPowerCutAtEveryOperation) {
    CutEverywhere(m_extract);
}

TEST_F(DurableOutput, CreateSurvivesAPowerCutAtEveryOperation) {
    CutEverywhere(m_create);
    CutEverywhere(m_createSet);
}

// Without the flushes the same cuts do lose files: the sweep can see it.
TEST_F(DurableOutput, WithoutFlushesAPowerCutLosesFiles) {
    Scenario s = m_extract;
    s.args.insert(s.args.begin() + 1, "--no-sync");
    Restore(s);
    std::vector<std::string> env = PowerLoss(s, "keep-names");
    env.push_back("MG_CRASH_FS_OP=end");
    const Outcome cut = RunTool(CABTOOL_KNOBS_PATH, s.args, m_tmp.Path(), env);
    EXPECT_NE(cut.err.find("finished with status 0"), std::string::npos) << cut.err;
    EXPECT_NE(CheckTree(m_tmp / s.root, s.files, s.folders, false), "");
}

// A failed flush is that file's write error: its name, the status of a
// write error, and nothing of the run left under a temporary name.
TEST_F(DurableOutput, AFailedOperationLeavesOldOrNewFilesAndNothingTemporary) {
    std::multimap<uint64_t, std::string> messages = FailEverywhere(m_extract);
    const std::vector<std::string> files = {"a.txt", "replaced.txt", "sub/big.bin",
                                            "sub/deep/ro.txt"};
    // The status of a target-file failure (8), and the file's name.
    const auto flushFailure = [](const std::string& file) {
        return "8 cabtool: test.cab: cannot write root/out/" + file + ": ";
    };
    const auto named = [&](const std::string& file) {
        for (const auto& [n, message] : messages)
            if (message.rfind(flushFailure(file), 0) == 0) return true;
        return false;
    };
    // The last batch is flushed by whichever thread finishes first (the
    // decoding one or the main one), so its operations can move by one or
    // two between runs while the other thread closes the cabinet. Around
    // where the flushes were met, a file whose failed flush was not seen
    // yet is tried again a few times.
    uint64_t first = UINT64_MAX, last = 0;
    for (const auto& [n, message] : messages)
        if (message.rfind("8 cabtool: test.cab: cannot write root/out/", 0) == 0) {
            first = std::min(first, n);
            last = n;
        }
    const auto anyUnnamed = [&] {
        return std::any_of(files.begin(), files.end(), [&](const auto& f) { return !named(f); });
    };
    for (int round = 0; round < 5 && last != 0 && anyUnnamed(); ++round) {
        std::string failures;
        for (uint64_t n = first > 3 ? first - 3 : 1; n <= last + 3; ++n)
            FailOnce(m_extract, n, failures, messages);
        EXPECT_EQ(failures, "") << "round " << round;
    }
    // Each file's flush is met when the sweep tries every operation (the
    // sanitizer build steps over some).
    int filesNamed = 0;
    for (const std::string& file : files) {
        filesNamed += named(file) ? 1 : 0;
        if (testsupport::kSweepStride == 1) {
            EXPECT_TRUE(named(file)) << "no failure says \"" << flushFailure(file) << "...\"";
        }
    }
    EXPECT_GT(filesNamed, 0) << "no failed flush was reported";
    bool cabinetNamed = false;
    for (const auto& [n, message] : FailEverywhere(m_create))
        cabinetNamed =
            cabinetNamed || message.find("cabtool: create: root/new.cab: ") != std::string::npos;
    EXPECT_TRUE(cabinetNamed) << "no failure names the cabinet";
}

// SIGKILL from outside at random moments of a larger extract: a kill loses
// nothing the system has taken, so this shows that names are given only to
// complete files.
TEST_F(DurableOutput, AKilledExtractLeavesNoIncompleteFileUnderItsName) {
    std::vector<cabtest::FileSpec> specs;
    std::vector<Expected> files;
    std::set<std::string> folders = {"out"};
    for (int i = 0; i < 120; ++i) {
        const std::string folder = "f" + std::to_string(i % 6);
        const std::string data = cabtest::Pattern(static_cast<size_t>(200 + 97 * i), i, true);
        specs.push_back({folder + "\\" + std::to_string(i) + ".txt", data});
        files.push_back({"out/" + folder + "/" + std::to_string(i) + ".txt", kAbsent, data});
        folders.insert("out/" + folder);
    }
    cabtest::MakeCabinet(m_tmp.Path(), specs, 0, "many");
    const Scenario s{
        "kill", {"extract", "-q", "-d", "root/out", "many.cab"}, "root", files, folders};

    Restore(s);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTool(CABTOOL_PATH, s.args, m_tmp.Path(), {}).status, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - begin)
                          .count();
    const char* given = std::getenv("MG_KILL_SEED");
    const uint64_t seed =
        given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int64_t> delay(0, span);
    std::string failures;
    for (int i = 0; i < 12; ++i) {
        Restore(s);
        const int64_t after = delay(random);
        const pid_t pid = Start(CABTOOL_PATH, s.args, m_tmp.Path(), {}, m_tmp / "stderr.txt");
        std::this_thread::sleep_for(std::chrono::microseconds(after));
        ::kill(pid, SIGKILL);
        const Outcome killed = Wait(pid, m_tmp / "stderr.txt");
        const std::string problems =
            CheckTree(m_tmp / s.root, s.files, s.folders, killed.status == 0);
        if (!problems.empty())
            failures += "killed after " + std::to_string(after) + " us:\n" + problems;
    }
    EXPECT_EQ(failures, "") << "seed " << seed << " (MG_KILL_SEED repeats it)";
}

// A cabinet that replaces an older one must leave the older one whenever
// the run fails, and under a power cut the old one or the finished one: a
// set written cabinet by cabinet, and a cabinet signed after it is made,
// are complete only at the end.
TEST_F(DurableOutput, AFailedOrCutCreateNeverLosesTheCabinetItReplaces) {
    const Outcome keygen =
        RunTool(CABTOOL_PATH, {"keygen", "-o", "release"}, m_tmp.Path(), {});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    Scenario set = m_createSet;
    set.name = "a set replacing an older set";
    for (Expected& file : set.files) file.before = "an older " + file.path;
    const Scenario signedOne = {
        "a signed cabinet",
        {"create", "-q", "-j1", "-m", "none", "--sign", "release.key", "-o", "root/signed.cab",
         "in"},
        "root",
        {{"signed.cab", "an old cabinet",
          Reference({"-m", "none", "--sign", "release.key"}, "signed.cab")}},
        {}};
    for (const Scenario& s : {set, signedOne}) {
        SCOPED_TRACE(s.name);
        FailEverywhere(s);
    }
    CutEverywhere(signedOne);
}

}  // namespace
