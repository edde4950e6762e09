// Reading and writing the property strings of one entity: group-1000 items name=value in the
// entity's extended data under one application name. writePropertyStrings is the only write.
#include "props/properties.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestavor {

const char kAppName[] = "Kestavor";

namespace {

constexpr short kMarker = -3;      // opens the extended data
constexpr short kAppGroup = 1001;  // application name
constexpr short kStringGroup = 1000;

// The text of a record, or null when it holds none.
const char* textOf(const resbuf* r) {
    if (classifyGroupCode(r->restype) != RTSTR) return nullptr;
    return r->resval.rstring;
}

// True when text is a property string for name: the name, then "=". Compared byte for byte, so
// names are case-sensitive and a lies not in ab=1.
bool isPropertyOf(const char* text, const char* name) {
    const std::size_t n = std::strlen(name);
    return std::strncmp(text, name, n) == 0 && text[n] == '=';
}

// The entity's definition followed by its extended data for app; null when the entity cannot be
// read or the application list cannot be made. The caller releases the list.
resbuf* readEntityWithApp(const ads_name ent, const char* app) {
    resbuf* apps = acutBuildList(RTSTR, app, RTNONE);
    if (apps == nullptr) return nullptr;
    resbuf* data = acdbEntGetX(ent, apps);
    acutRelRb(apps);
    return data;
}

}  // namespace

bool formatPropertyString(TextBuffer& buffer, const char* name, const char* value) {
    const std::size_t nameLength = std::strlen(name);
    const std::size_t valueLength = std::strlen(value);
    if (nameLength + 1 + valueLength >= kTextSize) return false;
    std::memcpy(buffer, name, nameLength);
    buffer[nameLength] = '=';
    std::memcpy(buffer + nameLength + 1, value, valueLength + 1);
    return true;
}

int readPropertyStrings(const ads_name ent, const char* app, resbuf** chain) {
    *chain = nullptr;
    resbuf* data = readEntityWithApp(ent, app);
    if (data == nullptr) return RTERROR;
    ResbufList result;
    for (const resbuf* r = data; r != nullptr; r = r->rbnext) {
        if (r->restype != kStringGroup) continue;
        const char* text = r->resval.rstring != nullptr ? r->resval.rstring : "";
        // A partial set must never pass for the entity's properties: a caller would write it
        // back and lose the rest.
        if (result.appendText(text, kStringGroup) == nullptr) {
            result.release();
            acutRelRb(data);
            return RTERROR;
        }
    }
    acutRelRb(data);
    *chain = result.head();
    return RTNORM;
}

resbuf* readPropertyStrings(const ads_name ent, const char* app) {
    resbuf* chain = nullptr;
    readPropertyStrings(ent, app, &chain);
    return chain;
}

int getPropertyValue(const ads_name ent, const char* app, const char* name, TextBuffer& value) {
    resbuf* data = readEntityWithApp(ent, app);
    if (data == nullptr) return RTERROR;
    value[0] = '\0';
    int status = RTERROR;
    for (const resbuf* r = data; r != nullptr; r = r->rbnext) {
        if (r->restype != kStringGroup || r->resval.rstring == nullptr) continue;
        const char* text = r->resval.rstring;
        if (!isPropertyOf(text, name)) continue;
        // The first string for the name holds the property. A value that another program stored
        // longer than 255 characters does not fit the buffer and is refused, not cut.
        const char* rest = text + std::strlen(name) + 1;
        const std::size_t length = std::strlen(rest);
        if (length < kTextSize) {
            std::memcpy(value, rest, length + 1);
            status = RTNORM;
        }
        break;
    }
    acutRelRb(data);
    return status;
}

resbuf* newPropertyString(const char* name, const char* value) {
    TextBuffer text;
    if (!formatPropertyString(text, name, value)) return nullptr;
    ResbufList chain;
    return chain.appendText(text, kStringGroup);
}

int putPropertyString(resbuf* chain, const char* name, const char* value) {
    if (chain == nullptr) return RTERROR;
    resbuf* last = chain;
    for (resbuf* r = chain; r != nullptr; r = r->rbnext) {
        last = r;
        const char* text = textOf(r);
        if (text == nullptr || !isPropertyOf(text, name)) continue;
        TextBuffer replacement;
        if (!formatPropertyString(replacement, name, value)) return RTERROR;
        const std::size_t length = std::strlen(replacement);
        char* copy = static_cast<char*>(std::malloc(length + 1));
        if (copy == nullptr) return RTERROR;  // the old text stays
        std::memcpy(copy, replacement, length + 1);
        std::free(r->resval.rstring);
        r->resval.rstring = copy;
        return RTNORM;
    }
    resbuf* added = newPropertyString(name, value);
    if (added == nullptr) return RTERROR;
    last->rbnext = added;
    return RTNORM;
}

int setPropertyValue(const ads_name ent, const char* app, const char* name, const char* value) {
    // An entity whose properties cannot be read is not written: writing one new string over
    // properties that were there but unread would lose them.
    resbuf* chain = nullptr;
    if (readPropertyStrings(ent, app, &chain) != RTNORM) return RTERROR;
    if (chain == nullptr) {
        chain = newPropertyString(name, value);
        if (chain == nullptr) return RTERROR;
    } else if (putPropertyString(chain, name, value) != RTNORM) {
        acutRelRb(chain);
        return RTERROR;
    }
    return writePropertyStrings(ent, app, chain) == RTNORM ? RTNORM : RTERROR;
}

int setPropertyInt(const ads_name ent, const char* app, const char* name, int32_t value) {
    TextBuffer text;
    std::snprintf(text, kTextSize, "%d", static_cast<int>(value));
    return setPropertyValue(ent, app, name, text);
}

namespace {

// The short decimal that |value| is, when it is one: m / 10^f with m below 10^6 and f at most
// 4, f the smallest such, to within a relative 2^-40. Then "%g" writes m / 10^f: six significant
// digits round |value| to the nearest decimal of their grid, which is at least 5e-7 of the value
// apart where m lies (m itself is on it), and |value| is within about 2^-39 of m / 10^f. The
// range 1e-4 to below 1e6 is that of the fixed form, so no exponent is written.
bool shortDecimal(double a, uint32_t* m, unsigned* f) {
    constexpr double kScale[5] = {1, 10, 100, 1000, 10000};
    if (!(a < 1e6)) return false;  // also a NaN
    for (unsigned i = 0; i < 5; ++i) {
        const double s = a * kScale[i];
        if (!(s < 1e6)) return false;
        const auto n = static_cast<uint32_t>(s + 0.5);
        const double off = s - n;
        if ((off < 0 ? -off : off) <= s * 0x1p-40) {
            // Below 1e-4, or rounding up to 1e6, "%g" writes the exponent form.
            if ((n == 0 && a != 0) || n >= 1000000) return false;
            *m = n;
            *f = i;
            return true;
        }
    }
    return false;
}

// A real as printf's "%g" writes it in the C locale (six significant digits, trailing zeros
// dropped, an exponent below 1e-4 and from 1e6 on), at out; gives the end. Short decimals (most
// values a user sets: 2.5, 0.125, 1200) are written from their digits; the rest in the
// standard's general format with precision 6, which is defined to be exactly "%g", at a
// fraction of printf's cost. 13 characters at most ("-1.23457e-308"); out has room for 16.
char* formatReal(char* out, double value) {
    uint32_t m = 0;
    unsigned f = 0;
    const bool negative = std::signbit(value);
    if (!shortDecimal(negative ? -value : value, &m, &f))
        return std::to_chars(out, out + 16, value, std::chars_format::general, 6).ptr;
    while (f != 0 && m % 10 == 0) {  // the smallest f leaves none; a value at its edge might
        m /= 10;
        --f;
    }
    if (negative) *out++ = '-';
    char digits[8];
    char* d = digits + sizeof digits;
    unsigned count = 0;
    do {
        *--d = static_cast<char>('0' + m % 10);
        m /= 10;
        ++count;
    } while (m != 0 || count <= f);  // at least one digit before the point
    const unsigned whole = count - f;
    std::memcpy(out, d, whole);
    out += whole;
    if (f != 0) {
        *out++ = '.';
        std::memcpy(out, d + whole, f);
        out += f;
    }
    return out;
}

}  // namespace

int setPropertyReal(const ads_name ent, const char* app, const char* name, double value) {
    TextBuffer text;
    *formatReal(text, value) = '\0';
    return setPropertyValue(ent, app, name, text);
}

int setPropertyPoint(const ads_name ent, const char* app, const char* name, PointValue value) {
    TextBuffer text;
    char* p = formatReal(text, value.x);
    *p++ = ',';
    p = formatReal(p, value.y);
    *p++ = ',';
    *formatReal(p, value.z) = '\0';
    return setPropertyValue(ent, app, name, text);
}

int writePropertyStrings(const ads_name ent, const char* app, resbuf* chain) {
    // Registering a name twice is harmless; an unregistered name makes the host refuse the
    // modification below, which then reports it.
    acdbRegApp(app);

    resbuf* list = acdbEntGet(ent);
    if (list == nullptr) {
        if (chain != nullptr) acutRelRb(chain);
        return RTERROR;
    }
    resbuf* appRecord = acutBuildList(kAppGroup, app, 0);
    resbuf* marker = appRecord != nullptr ? acutNewRb(kMarker) : nullptr;
    if (marker == nullptr) {
        if (appRecord != nullptr) acutRelRb(appRecord);
        if (chain != nullptr) acutRelRb(chain);
        acutRelRb(list);
        return RTERROR;
    }
    appRecord->rbnext = chain;
    marker->rbnext = appRecord;
    ResbufList(list).tail()->rbnext = marker;

    const int status = acdbEntMod(list);
    acutRelRb(list);  // the chain goes with it
    return status;
}

}  // namespace kestavor
