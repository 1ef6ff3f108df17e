/*
 * Turns a journal into text and back. Serialize writes the magic line, the run line and one record
 * per line whose blank-separated fields are escaped, then an "end" line carrying the CRC-32 of
 * every byte before it. Parse checks the magic line, reads body records up to "end" and checks the
 * checksum. Any bad line rejects the whole journal. After "end" come the phase records that
 * CommitRecord and RegisteredRecord produce; only those naming this run count, and a torn or
 * unknown one is skipped.
 */
#include "update/install_journal.h"

#include <zlib.h>

#include <cstdio>
#include <sstream>

#include "platform/random.h"

namespace journal {
namespace {

constexpr char kMagic[] = "MG-UPDATE-JOURNAL 1";

// Fields are separated by blanks; bytes that could split or confuse a field
// (controls, blank, '%', DEL, and a '-' that would read as "empty") are
// written as %XX.
std::string Escape(const std::string& text) {
    // An empty field is written as "-", which is why a non-empty field's leading '-' is escaped:
    // "-x" becomes "%2Dx", so a lone "-" always means empty.
    if (text.empty()) return "-";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes at or below 0x20 cover controls and the blank; bytes from 0x80 up, such as UTF-8,
        // pass unchanged.
        if (c <= 0x20 || c == '%' || c == 0x7F || (i == 0 && c == '-')) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Unescape(const std::string& field, std::string& out) {
    out.clear();
    // Only the exact field "-" reads as empty.
    if (field == "-") return true;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // Two hex digits must follow each '%': in "a%4" (size 3, i = 1), i + 2 = 3 is not below 3,
        // so the field is rejected.
        if (i + 2 >= field.size()) return false;
        const int high = HexValue(field[i + 1]);
        const int low = HexValue(field[i + 2]);
        if (high < 0 || low < 0) return false;
        // "%2D" gives 2 * 16 + 13 = 45, a '-'; i += 2 plus the loop's step passes both digits.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Every blank ends a field, so two blanks in a row give an empty field that the exact field counts
// reject. An empty line still yields one empty field, so f[0] always exists.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string current;
    for (char c : line) {
        if (c == ' ') {
            fields.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    fields.push_back(current);
    return fields;
}

uint32_t Checksum(const std::string& text) {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::string Hex32(uint32_t value) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", value);
    return hex;
}

bool ParseHex32(const std::string& text, uint32_t& value) {
    // At most 8 digits, so value * 16 can never overflow 32 bits; either case of letter is
    // accepted.
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        const int digit = HexValue(c);
        if (digit < 0) return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

// Reads one body line into the journal; false on anything unexpected.
bool ParseBodyLine(const std::vector<std::string>& f, Journal& journal) {
    const std::string& kind = f[0];
    std::string a, b, c;
    if (kind == "run" && f.size() == 2) {
        journal.runId = f[1];
        return !journal.runId.empty();
    }
    // Path, staged and backup are escaped; a "-" backup reads back as empty (no old file), but
    // path and staged must not be empty.
    if (kind == "target" && f.size() == 5) {
        Target target;
        uint32_t attributes = 0;
        if (!Unescape(f[1], target.path) || !Unescape(f[2], target.staged) ||
            !Unescape(f[3], target.backup) || !ParseHex32(f[4], attributes)) {
            return false;
        }
        if (target.path.empty() || target.staged.empty()) return false;
        target.oldAttributes = attributes;
        journal.targets.push_back(std::move(target));
        return true;
    }
    // Every other kind takes exactly one non-empty field. Lists accumulate, "extract" and
    // "version" keep their last value, and an unknown kind fails the parse.
    if (f.size() != 2 || !Unescape(f[1], a) || a.empty()) return false;
    if (kind == "folder")
        journal.newFolders.push_back(a);
    else if (kind == "register")
        journal.registrations.push_back(a);
    else if (kind == "package")
        journal.package.push_back(a);
    else if (kind == "extract")
        journal.extractionFolder = a;
    else if (kind == "version")
        journal.installedVersion = a;
    else
        return false;
    return true;
}

}  // namespace

std::string Serialize(const Journal& journal) {
    std::ostringstream body;
    // The run id goes out unescaped, on this line and in the phase records alike.
    body << kMagic << '\n' << "run " << journal.runId << '\n';
    for (const std::string& folder : journal.newFolders)
        body << "folder " << Escape(folder) << '\n';
    for (const Target& t : journal.targets) {
        body << "target " << Escape(t.path) << ' ' << Escape(t.staged) << ' ' << Escape(t.backup)
             << ' ' << Hex32(t.oldAttributes) << '\n';
    }
    for (const std::string& path : journal.registrations)
        body << "register " << Escape(path) << '\n';
    for (const std::string& path : journal.package) body << "package " << Escape(path) << '\n';
    // Empty values are left out, and Parse then leaves them empty.
    if (!journal.extractionFolder.empty())
        body << "extract " << Escape(journal.extractionFolder) << '\n';
    if (!journal.installedVersion.empty())
        body << "version " << Escape(journal.installedVersion) << '\n';
    const std::string text = body.str();
    return text + "end " + Hex32(Checksum(text)) + '\n';
}

std::optional<Journal> Parse(const std::string& text) {
    Journal journal;
    size_t pos = 0;
    size_t bodyEnd = std::string::npos;
    bool first = true;
    while (pos < text.size()) {
        const size_t newline = text.find('\n', pos);
        // A last line without its newline is ignored; if that is the end line, no body end is
        // found and the parse fails.
        if (newline == std::string::npos) break;  // a torn last line is not a record
        const std::string line = text.substr(pos, newline - pos);
        const size_t lineStart = pos;
        pos = newline + 1;
        if (first) {
            if (line != kMagic) return std::nullopt;
            first = false;
            continue;
        }
        const std::vector<std::string> f = SplitFields(line);
        if (bodyEnd == std::string::npos) {
            if (f[0] == "end") {
                uint32_t stored = 0;
                if (f.size() != 2 || !ParseHex32(f[1], stored) ||
                    stored != Checksum(text.substr(0, lineStart))) {
                    return std::nullopt;
                }
                bodyEnd = pos;
                continue;
            }
            if (!ParseBodyLine(f, journal)) return std::nullopt;
            continue;
        }
        // Phase records: only whole lines naming this run count.
        if (f.size() == 2 && f[1] == journal.runId) {
            if (f[0] == "commit") journal.committed = true;
            // Order matters: "registered" before "commit" is ignored even when "commit" follows.
            if (f[0] == "registered" && journal.committed) journal.registered = true;
        }
    }
    // A journal lacking its end line or its run line is rejected.
    if (bodyEnd == std::string::npos || journal.runId.empty()) return std::nullopt;
    return journal;
}

std::string CommitRecord(const std::string& runId) {
    return "commit " + runId + "\n";
}

std::string RegisteredRecord(const std::string& runId) {
    return "registered " + runId + "\n";
}

std::string NewRunId() {
    return platform::RandomHex(8);
}

}  // namespace journal
