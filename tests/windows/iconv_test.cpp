// Checks the Windows iconv layer against what the host's and the program's converters rely on:
// whole characters, and errors that stop exactly at the character that caused them. Runs on
// Windows (under wine here); prints each failure with what it got and what it expected.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

int failures = 0;

std::string hex(const std::string& s) {
    std::string h;
    char b[4];
    for (unsigned char c : s) std::snprintf(b, sizeof b, "%02X ", c), h += b;
    return h.empty() ? "(none)" : h.substr(0, h.size() - 1);
}

struct Case {
    const char* what;
    const char* to;
    const char* from;
    std::string in;
    size_t room;          // output bytes offered
    size_t result;        // what iconv answers
    int err;              // errno when it answers -1
    std::string out;      // bytes written
    size_t consumed;      // input bytes taken
};

const size_t kFail = size_t(-1);

const Case cases[] = {
    {"CP949 to UTF-8", "UTF-8", "CP949", "a\xC7\xD1\xB1\xDB", 64, 0, 0, "a\xED\x95\x9C\xEA\xB8\x80", 5},
    {"UTF-8 to CP949", "CP949", "UTF-8", "\xED\x95\x9C\xEA\xB8\x80z", 64, 0, 0, "\xC7\xD1\xB1\xDBz", 7},
    {"a character CP949 lacks stops before it", "CP949", "UTF-8", "a\xE1\xBA\x9E" "b", 64, kFail, EILSEQ, "a", 1},
    {"//TRANSLIT makes it '?'", "CP949//TRANSLIT", "UTF-8", "a\xE1\xBA\x9E" "b", 64, 1, 0, "a?b", 5},
    {"//IGNORE drops it", "CP949//IGNORE", "UTF-8", "a\xE1\xBA\x9E" "b", 64, 1, 0, "ab", 5},
    {"a byte that starts no UTF-8 character", "CP949", "UTF-8", "ab\xFF" "c", 64, kFail, EILSEQ, "ab", 2},
    {"a UTF-8 sequence broken in the middle", "CP949", "UTF-8", "a\xED" "b", 64, kFail, EILSEQ, "a", 1},
    {"a UTF-8 character cut at the end", "CP949", "UTF-8", "a\xED\x95", 64, kFail, EINVAL, "a", 1},
    {"a CP949 lead byte at the end", "UTF-8", "CP949", "a\xC7", 64, kFail, EINVAL, "a", 1},
    {"a CP949 lead byte without a valid trail byte", "UTF-8", "CP949", "a\x81\x20" "b", 64, kFail, EILSEQ, "a", 1},
    {"no room for the whole character", "UTF-8", "CP949", "a\xC7\xD1", 2, kFail, E2BIG, "a", 1},
    {"no room at all", "UTF-8", "CP949", "a", 0, kFail, E2BIG, "", 0},
    {"ISO-8859-1 to UTF-8", "UTF-8", "ISO-8859-1", "caf\xE9", 64, 0, 0, "caf\xC3\xA9", 4},
    {"WINDOWS-1252 from UTF-8", "WINDOWS-1252", "UTF-8", "\xE2\x82\xAC", 64, 0, 0, "\x80", 3},
};

void check(const Case& c) {
    iconv_t cd = iconv_open(c.to, c.from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::printf("FAIL %s: iconv_open(%s, %s) refused, expected a converter\n", c.what, c.to, c.from);
        ++failures;
        return;
    }
    std::string buf(c.room + 1, '\0');
    char* in = const_cast<char*>(c.in.data());
    size_t inLeft = c.in.size();
    char* out = &buf[0];
    size_t outLeft = c.room;
    errno = 0;
    size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
    int err = errno;
    std::string written(buf.data(), size_t(out - buf.data()));
    size_t consumed = c.in.size() - inLeft;
    bool ok = r == c.result && (r != kFail || err == c.err) && written == c.out && consumed == c.consumed;
    if (!ok) {
        std::printf("FAIL %s: got result %d errno %d, output [%s], %u bytes taken; expected result %d "
                    "errno %d, output [%s], %u bytes taken\n",
                    c.what, int(r), r == kFail ? err : 0, hex(written).c_str(), unsigned(consumed),
                    int(c.result), c.err, hex(c.out).c_str(), unsigned(c.consumed));
        ++failures;
    }
    if (iconv(cd, nullptr, nullptr, nullptr, nullptr) != 0) {
        std::printf("FAIL %s: a reset did not answer 0\n", c.what);
        ++failures;
    }
    iconv_close(cd);
}

void checkRefused(const char* to, const char* from) {
    errno = 0;
    iconv_t cd = iconv_open(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1) || errno != EINVAL) {
        std::printf("FAIL iconv_open(%s, %s): got a converter or errno %d, expected a refusal with EINVAL\n",
                    to, from, errno);
        ++failures;
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
}

}  // namespace

int main() {
    for (const Case& c : cases) check(c);
    checkRefused("CP949", "NO-SUCH-ENCODING");
    checkRefused("CP99999", "UTF-8");
    checkRefused("CP949//SOMETIMES", "UTF-8");
    checkRefused("", "UTF-8");
    if (failures) {
        std::printf("%d iconv check(s) failed\n", failures);
        return 1;
    }
    std::printf("iconv: all checks passed\n");
    return 0;
}
