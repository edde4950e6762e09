// Conversions of property strings: to and from the pair list that LISP sees, splitting a text at
// a separator, and comma lists such as the stored form of a point.
#include "props/properties.h"

#include <cstdlib>
#include <cstring>

namespace kestavor {

namespace {

// One (name value) group: RTLB, RTSTR name, RTSTR value, RTLE. The name is the first nameLength
// characters of text. A name too long for a buffer (a string stored by another program) gets a
// heap copy of its own, so that it comes out whole.
resbuf* buildPair(const char* text, std::size_t nameLength, const char* value) {
    if (nameLength < kTextSize) {
        TextBuffer name;
        std::memcpy(name, text, nameLength);
        name[nameLength] = '\0';
        return acutBuildList(RTLB, RTSTR, name, RTSTR, value, RTLE, RTNONE);
    }
    resbuf* pair = acutBuildList(RTLB, RTSTR, "", RTSTR, value, RTLE, RTNONE);
    if (pair == nullptr) return nullptr;
    char* name = static_cast<char*>(std::malloc(nameLength + 1));
    if (name == nullptr) {
        acutRelRb(pair);
        return nullptr;
    }
    std::memcpy(name, text, nameLength);
    name[nameLength] = '\0';
    resbuf* nameRecord = pair->rbnext;
    std::free(nameRecord->resval.rstring);
    nameRecord->resval.rstring = name;
    return pair;
}

// Element index of a pair as text into dest. Absent and non-text elements read as the empty
// text; false only for a text too long for the buffer, which must not be cut.
bool readPairPart(const ResbufList& pair, int index, TextBuffer& dest) {
    if (pair.getText(index, dest) == RTNORM) return true;
    resbuf* r = nullptr;
    if (pair.at(index, &r) == RTNORM && classifyGroupCode(r->restype) == RTSTR) return false;
    dest[0] = '\0';
    return true;
}

enum class PairResult { Appended, TooLong, NoMemory };

// Appends the property string name=value of element index of pairs to result. Every element
// gives one string, whatever its shape; TooLong when the string would not fit in 255
// characters, NoMemory when a record could not be made.
PairResult appendPairOf(const ResbufList& pairs, int index, ResbufList& result) {
    ResbufList pair(pairs.extractElement(index, true));
    if (pair.head() == nullptr) {
        // Only the empty list () copies to nothing; anything else is a failed copy.
        resbuf* element = nullptr;
        if (pairs.at(index, &element) != RTNORM || !isEmptyList(element))
            return PairResult::NoMemory;
    }
    TextBuffer name;
    TextBuffer value;
    TextBuffer text;
    const bool fits = readPairPart(pair, 0, name) && readPairPart(pair, 1, value) &&
                      formatPropertyString(text, name, value);
    pair.release();
    if (!fits) return PairResult::TooLong;
    return result.appendText(text, 1000) != nullptr ? PairResult::Appended : PairResult::NoMemory;
}

}  // namespace

bool isEmptyList(const resbuf* r) {
    return r->restype == RTLB && r->rbnext != nullptr && r->rbnext->restype == RTLE;
}

resbuf* propertyStringsToPairs(const resbuf* chain) {
    ResbufList result;
    for (const resbuf* r = chain; r != nullptr; r = r->rbnext) {
        const char* text = "";
        if (classifyGroupCode(r->restype) == RTSTR && r->resval.rstring != nullptr)
            text = r->resval.rstring;
        // The name is the text before the first "=", the value all after it; without "=" the
        // whole text is the name and the value is empty.
        const char* separator = std::strchr(text, '=');
        const std::size_t nameLength =
            separator != nullptr ? static_cast<std::size_t>(separator - text) : std::strlen(text);
        const char* value = separator != nullptr ? separator + 1 : "";
        resbuf* pair = buildPair(text, nameLength, value);
        // A list short of a property must not pass for the entity's properties.
        if (pair == nullptr) {
            result.release();
            return nullptr;
        }
        result.append(pair);
    }
    return result.head();
}

resbuf* pairsToPropertyStrings(const resbuf* pairs, bool* refused) {
    if (refused != nullptr) *refused = false;
    const ResbufList input(const_cast<resbuf*>(pairs));
    const int n = input.count();
    ResbufList result;
    for (int i = 0; i < n; ++i) {
        const PairResult added = appendPairOf(input, i, result);
        if (added != PairResult::Appended) {
            result.release();
            if (refused != nullptr) *refused = added == PairResult::TooLong;
            return nullptr;
        }
    }
    return result.head();
}

int returnPropertyList(const ads_name ent, const char* app) {
    resbuf* chain = nullptr;
    if (readPropertyStrings(ent, app, &chain) != RTNORM) return RTERROR;
    resbuf* pairs = propertyStringsToPairs(chain);
    const bool failed = chain != nullptr && pairs == nullptr;
    if (chain != nullptr) acutRelRb(chain);
    if (failed) return RTERROR;
    acedRetList(pairs);
    if (pairs != nullptr) acutRelRb(pairs);
    return RTNORM;
}

int splitAtSeparator(TextBuffer& text, const char* separator, TextBuffer& name) {
    const std::size_t length = strnlen(text, kTextSize - 1);
    text[length] = '\0';
    const std::size_t s = std::strlen(separator);
    for (std::size_t i = 0; s <= length && i <= length - s; ++i) {
        if (std::memcmp(text + i, separator, s) != 0) continue;
        std::memmove(name, text, i);
        name[i] = '\0';
        std::memmove(text, text + i + s, length - i - s + 1);
        return 1;
    }
    std::memmove(name, text, length + 1);
    text[0] = '\0';
    return 0;
}

resbuf* parseCommaList(const char* text) {
    // A text too long for the working buffer is refused rather than read in part.
    const std::size_t length = strnlen(text, kTextSize);
    if (length >= kTextSize) return nullptr;
    TextBuffer work;
    std::memcpy(work, text, length + 1);

    // Tokens between commas: a run of commas is one separator, leading and trailing commas give
    // nothing, spaces stay.
    ResbufList tokens;
    char* p = work;
    while (*(p += std::strspn(p, ",")) != '\0') {
        const std::size_t n = std::strcspn(p, ",");
        const char next = p[n];
        p[n] = '\0';
        if (tokens.appendText(p, RTSTR) == nullptr) {
            tokens.release();
            return nullptr;
        }
        p[n] = next;
        p += n;
    }
    return tokens.head();
}

int parsePoint(const char* text, ads_point point) {
    ResbufList tokens(parseCommaList(text));
    if (tokens.head() == nullptr) return RTERROR;
    double xyz[3];
    for (int k = 0; k < 3; ++k) {
        TextBuffer token;
        tokens.getText(k, token);  // a missing coordinate reads as the empty text, so 0.0
        xyz[k] = std::atof(token);
    }
    tokens.release();
    point[X] = xyz[0];
    point[Y] = xyz[1];
    point[Z] = xyz[2];
    return RTNORM;
}

}  // namespace kestavor
