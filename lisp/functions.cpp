// The nine LISP functions. Each prints the notice lines first, checks its arguments in order
// (printing at most one message), works through the property store under the application name
// and hands exactly one result to the host before returning RTNORM. On every failure it returns
// RTERROR without a result, and the LISP call yields nil.
#include "framework/arxhost.h"
#include "framework/handlers.h"
#include "lisp/call_support.h"
#include "props/properties.h"

#include <cstdio>
#include <cstring>

namespace kestavor {

namespace {

int invalidArgument() {
    printInvalidArgument();
    return RTERROR;
}

int tooFewArguments() {
    printTooFewArguments();
    return RTERROR;
}

// True when the text of element index is a text that the 256-byte buffers cannot hold: such a
// text is refused as an invalid argument, never cut.
bool isOverlongText(const ResbufList& args, int index) {
    resbuf* r = nullptr;
    if (args.at(index, &r) != RTNORM || classifyGroupCode(r->restype) != RTSTR) return false;
    TextBuffer text;
    return ResbufList::readText(r, text) != RTNORM;
}

// True when name=value, with a value text of valueLength characters, fits one property string.
bool fitsPropertyString(const char* name, std::size_t valueLength) {
    return std::strlen(name) + 1 + valueLength < kTextSize;
}

template <typename... Values>
std::size_t formattedLength(const char* format, Values... values) {
    const int n = std::snprintf(nullptr, 0, format, values...);
    return n < 0 ? kTextSize : static_cast<std::size_t>(n);
}

// The longest texts that %d and %g give: "-2147483648" and "-1.23457e-308". A name short
// enough for those needs no formatting to know that its value fits.
constexpr std::size_t kLongestInt = 11;
constexpr std::size_t kLongestReal = 13;

// The list handed back by the functions that change or copy properties.
int returnList(const ads_name ent) {
    return returnPropertyList(ent, kAppName) == RTNORM ? RTNORM : RTERROR;
}

}  // namespace

// (PROP-SETVAR entity name value): value is a text, a point, a 16-bit integer or a real, tried
// in that order, since the real reader also takes integers and points.
int propSetVar() {
    printCallNotice();
    ResbufList args;
    args.attach(acedGetArgs());
    if (args.count() < 3) return tooFewArguments();
    ads_name ent = {0, 0};
    if (args.getName(0, ent) != RTNORM) return invalidArgument();
    TextBuffer name;
    if (args.getText(1, name) != RTNORM) return invalidArgument();

    // A value that would make name=value longer than 255 characters is refused here, before
    // anything is read or written, so that the message says why the call failed.
    TextBuffer text;
    ads_point point;
    int integer = 0;
    double real[3] = {0.0, 0.0, 0.0};
    int status = RTERROR;
    if (args.getText(2, text) == RTNORM) {
        if (!fitsPropertyString(name, std::strlen(text))) return invalidArgument();
        status = setPropertyValue(ent, kAppName, name, text);
    } else if (args.getPoint(2, point) == RTNORM) {
        const PointValue value(point);
        if (!fitsPropertyString(name, 3 * kLongestReal + 2) &&
            !fitsPropertyString(name, formattedLength("%g,%g,%g", value.x, value.y, value.z)))
            return invalidArgument();
        status = setPropertyPoint(ent, kAppName, name, value);
    } else if (args.getInt(2, integer) == RTNORM) {
        if (!fitsPropertyString(name, kLongestInt) &&
            !fitsPropertyString(name, formattedLength("%d", integer)))
            return invalidArgument();
        status = setPropertyInt(ent, kAppName, name, integer);
    } else if (args.getReal(2, real) == RTNORM) {
        if (!fitsPropertyString(name, kLongestReal) &&
            !fitsPropertyString(name, formattedLength("%g", real[0])))
            return invalidArgument();
        status = setPropertyReal(ent, kAppName, name, real[0]);
    } else {
        return invalidArgument();
    }
    if (status != RTNORM) return RTERROR;
    return returnList(ent);
}

// (PROP-GETSTR entity name): the value text as stored.
int propGetStr() {
    printCallNotice();
    TextBuffer value;
    if (getPropertyFromArgs(value) != RTNORM) return RTERROR;
    acedRetStr(value);
    return RTNORM;
}

// (PROP-GETINT entity name): the leading integer of the value text.
int propGetInt() {
    printCallNotice();
    TextBuffer value;
    if (getPropertyFromArgs(value) != RTNORM) return RTERROR;
    acedRetInt(valueTextToInt(value));
    return RTNORM;
}

// (PROP-GETREAL entity name): the leading decimal number of the value text.
int propGetReal() {
    printCallNotice();
    TextBuffer value;
    if (getPropertyFromArgs(value) != RTNORM) return RTERROR;
    acedRetReal(valueTextToReal(value));
    return RTNORM;
}

// (PROP-GETPOINT entity name): the value text read as x,y,z.
int propGetPoint() {
    printCallNotice();
    TextBuffer value;
    if (getPropertyFromArgs(value) != RTNORM) return RTERROR;
    ads_point point;
    if (parsePoint(value, point) != RTNORM) return RTERROR;
    acedRetPoint(point);
    return RTNORM;
}

// (PROP-SETLIST entity pairs): the pairs, in list order, become the entity's whole set of
// properties.
int propSetList() {
    printCallNotice();
    ResbufList args;
    args.attach(acedGetArgs());
    if (args.count() < 2) return tooFewArguments();
    ads_name ent = {0, 0};
    if (args.getName(0, ent) != RTNORM) return invalidArgument();
    // nil is the empty list: it holds no pair, like ().
    resbuf* pairsArg = nullptr;
    args.at(1, &pairsArg);
    if (pairsArg->restype == RTNIL) return invalidArgument();

    ResbufList pairs;
    pairs.attach(args.extractElement(1, true));
    if (pairs.head() == nullptr) {
        // The empty list holds no pair; any other list copies to nothing only when the host
        // runs out of memory, which is no fault of the argument and fails silently.
        return isEmptyList(pairsArg) ? invalidArgument() : RTERROR;
    }
    bool refused = false;
    resbuf* strings = pairsToPropertyStrings(pairs.head(), &refused);
    pairs.release();
    // A pair too long to store, or a chain the host could not make, writes nothing: writing an
    // empty chain would remove every property. Only the first is the argument's fault.
    if (strings == nullptr) return refused ? invalidArgument() : RTERROR;
    if (writePropertyStrings(ent, kAppName, strings) != RTNORM) return RTERROR;
    return returnList(ent);
}

// (PROP-GETLIST entity): every property as a (name value) list, in stored order.
int propGetList() {
    printCallNotice();
    ResbufList args;
    args.attach(acedGetArgs());
    if (args.count() < 1) return tooFewArguments();
    ads_name ent = {0, 0};
    if (args.getName(0, ent) != RTNORM) return invalidArgument();
    return returnList(ent);
}

// (PROP-COPY entity set): every member of the set gets the source's properties in place of its
// own; the result is the source's list.
int propCopy() {
    printCallNotice();
    ResbufList args;
    args.attach(acedGetArgs());
    if (args.count() < 2) return tooFewArguments();
    ads_name source = {0, 0};
    ads_name set = {0, 0};
    if (args.getName(0, source) != RTNORM || args.getName(1, set) != RTNORM)
        return invalidArgument();
    if (copyPropertiesToSet(source, kAppName, set) != RTNORM) return RTERROR;
    return returnList(source);
}

// (PROP-SELECT [type]): a selection set of every entity that carries properties, optionally
// only entities of one type. Anything but a text selects all types; a text too long to be an
// entity type is refused rather than read as no filter.
int propSelect() {
    printCallNotice();
    ResbufList args;
    args.attach(acedGetArgs());
    TextBuffer type;
    if (args.getText(0, type) != RTNORM) {
        if (isOverlongText(args, 0)) return invalidArgument();
        type[0] = '\0';
    }
    ads_name set = {0, 0};
    if (selectWithProperties(type, kAppName, set) != RTNORM) return RTERROR;
    acedRetName(set, RTPICKS);
    return RTNORM;
}

}  // namespace kestavor
