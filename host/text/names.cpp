// Names folded for comparison, and the CAD program's wildcard patterns.
#include "khost/text.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace khost::text {

namespace {

// Characters of a text: a byte, or a lead and trail byte of a double-byte code page.
std::vector<uint32_t> characters(const std::string& s, bool dbcs) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto ch = static_cast<unsigned char>(s[i]);
        if (isLeadByte(ch, dbcs) && i + 1 < s.size()) {
            out.push_back((uint32_t(ch) << 8) | static_cast<unsigned char>(s[++i]));
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

uint32_t fold(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool isAlpha(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Element {
    enum Kind { Literal, Any, Digit, Alpha, NonAlnum, Star, Set } kind = Literal;
    uint32_t ch = 0;
    bool negated = false;
    bool folds = true;  // letters compare without regard to case
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // Set: inclusive, folded when folds

    uint32_t fold(uint32_t c) const { return folds ? ::khost::text::fold(c) : c; }
    bool matches(uint32_t c) const {
        switch (kind) {
        case Literal: return fold(c) == ch;
        case Any: return true;
        case Digit: return isDigit(c);
        case Alpha: return isAlpha(c);
        case NonAlnum: return !isDigit(c) && !isAlpha(c);
        case Star: return true;
        case Set: {
            uint32_t f = fold(c);
            bool in = std::any_of(ranges.begin(), ranges.end(),
                                  [&](const auto& r) { return f >= r.first && f <= r.second; });
            return in != negated;
        }
        }
        return false;
    }
};

// One alternative of a pattern (between commas) into its elements.
std::vector<Element> compile(const std::vector<uint32_t>& p, size_t begin, size_t end, bool folds) {
    auto fold = [folds](uint32_t c) { return folds ? ::khost::text::fold(c) : c; };
    std::vector<Element> out;
    for (size_t i = begin; i < end; ++i) {
        Element e;
        e.folds = folds;
        uint32_t c = p[i];
        if (c == '`' && i + 1 < end) {
            e.ch = fold(p[++i]);
        } else if (c == '*') {
            e.kind = Element::Star;
        } else if (c == '?') {
            e.kind = Element::Any;
        } else if (c == '#') {
            e.kind = Element::Digit;
        } else if (c == '@') {
            e.kind = Element::Alpha;
        } else if (c == '.') {
            e.kind = Element::NonAlnum;
        } else if (c == '[') {
            size_t j = i + 1;
            Element set;
            set.kind = Element::Set;
            set.folds = folds;
            if (j < end && p[j] == '~') {
                set.negated = true;
                ++j;
            }
            bool closed = false;
            bool firstMember = true;
            while (j < end) {
                uint32_t m = p[j];
                if (m == ']' && !firstMember) {
                    closed = true;
                    break;
                }
                if (m == '`' && j + 1 < end) m = p[++j];
                uint32_t hi = m;
                if (j + 2 < end && p[j + 1] == '-' && p[j + 2] != ']') {
                    hi = p[j + 2];
                    j += 2;
                }
                set.ranges.emplace_back(fold(m), fold(hi));
                firstMember = false;
                ++j;
            }
            if (closed) {
                out.push_back(std::move(set));
                i = j;
                continue;
            }
            e.ch = '[';  // no closing bracket: the bracket is an ordinary character
        } else {
            e.ch = fold(c);
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool matchElements(const std::vector<Element>& pat, const std::vector<uint32_t>& text) {
    // Classic wildcard matching with backtracking to the last star: linear in practice.
    size_t t = 0, p = 0, starP = SIZE_MAX, starT = 0;
    while (t < text.size()) {
        if (p < pat.size() && pat[p].kind == Element::Star) {
            starP = p++;
            starT = t;
        } else if (p < pat.size() && pat[p].matches(text[t])) {
            ++p;
            ++t;
        } else if (starP != SIZE_MAX) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p].kind == Element::Star) ++p;
    return p == pat.size();
}

}  // namespace

std::string foldName(const std::string& name, bool dbcs) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(out[i]);
        if (isLeadByte(ch, dbcs) && i + 1 < out.size()) {
            ++i;  // a trail byte may look like an ASCII letter; it is not one
            continue;
        }
        if (ch >= 'a' && ch <= 'z') out[i] = static_cast<char>(ch - 'a' + 'A');
    }
    return out;
}

// FNV-1a over the folded bytes.
uint32_t foldedNameHash(const char* name, size_t n, bool dbcs) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        auto ch = static_cast<unsigned char>(name[i]);
        if (isLeadByte(ch, dbcs) && i + 1 < n) {
            h = (h ^ ch) * 16777619u;
            ch = static_cast<unsigned char>(name[++i]);  // the trail byte, as it is
        } else if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<unsigned char>(ch - 'a' + 'A');
        }
        h = (h ^ ch) * 16777619u;
    }
    return h;
}

bool sameFoldedName(const std::string& a, const std::string& b, bool dbcs) {
    return sameFoldedName(a.data(), a.size(), b.data(), b.size(), dbcs);
}

bool sameFoldedName(const char* a, size_t n, const char* b, size_t nb, bool dbcs) {
    if (nb != n) return false;
    if (std::memcmp(a, b, n) == 0) return true;  // the same bytes fold the same: the usual case
    for (size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        if (isLeadByte(ca, dbcs) && i + 1 < n) {
            // A lead byte and its trail byte are compared as they are; folding leaves both.
            if (ca != cb || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (fold(ca) != fold(cb)) return false;
    }
    return true;
}

bool wcMatch(const std::string& text, const std::string& pattern, bool dbcs, bool ignoreCase) {
    // A pattern without a wildcard, escape, set or alternative matches its own text only.
    if (pattern.find_first_of(kWildcardChars) == std::string::npos)
        return ignoreCase ? sameFoldedName(text, pattern, dbcs) : text == pattern;
    std::vector<uint32_t> t = characters(text, dbcs);
    std::vector<uint32_t> p = characters(pattern, dbcs);
    // Alternatives are separated by commas that are neither escaped nor inside brackets.
    size_t begin = 0;
    bool inBrackets = false;
    for (size_t i = 0; i <= p.size(); ++i) {
        if (i < p.size()) {
            if (p[i] == '`') {
                ++i;
                continue;
            }
            if (p[i] == '[') inBrackets = true;
            else if (p[i] == ']') inBrackets = false;
            if (p[i] != ',' || inBrackets) continue;
        }
        bool negate = begin < i && p[begin] == '~';
        std::vector<Element> alt = compile(p, negate ? begin + 1 : begin, i, ignoreCase);
        if (matchElements(alt, t) != negate) return true;
        begin = i + 1;
    }
    return false;
}

}  // namespace khost::text
