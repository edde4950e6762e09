// The typed readers: a record reader checks the classified type of one record and copies its
// value; the index form first finds a top-level element.
#include "rblist/resbuf_list.h"

#include <cstring>

namespace kestavor {

// A text that does not fit the 256-byte destination is refused rather than cut, since a cut
// value that a caller stores is lost data. A record holding no text reads as the empty text.
int ResbufList::readText(const resbuf* r, TextBuffer& dest) {
    dest[0] = '\0';
    if (classifyGroupCode(r->restype) != RTSTR) return RTERROR;
    const char* text = r->resval.rstring;
    if (text == nullptr) return RTNORM;
    const std::size_t length = std::strlen(text);
    if (length >= kTextSize) return RTERROR;
    std::memcpy(dest, text, length + 1);
    return RTNORM;
}

int ResbufList::readInt(const resbuf* r, int& dest) {
    if (classifyGroupCode(r->restype) != RTSHORT) return RTERROR;
    dest = r->resval.rint;
    return RTNORM;
}

int ResbufList::readName(const resbuf* r, ads_name dest) {
    switch (classifyGroupCode(r->restype)) {
    case RTENAME:
    case RTPICKS:
        dest[0] = r->resval.rlname[0];
        dest[1] = r->resval.rlname[1];
        return RTNORM;
    case RTLONG:
        dest[0] = r->resval.rlong;
        return RTNORM;
    default:
        return RTERROR;
    }
}

int ResbufList::readReal(const resbuf* r, double* dest) {
    switch (classifyGroupCode(r->restype)) {
    case RTREAL:
    case RTANG:
        dest[0] = r->resval.rreal;
        return RTNORM;
    case RTSHORT:
        dest[0] = r->resval.rint;
        return RTNORM;
    case RTPOINT:
    case RT3DPOINT:
        dest[0] = r->resval.rpoint[X];
        dest[1] = r->resval.rpoint[Y];
        dest[2] = r->resval.rpoint[Z];
        return RTNORM;
    default:
        return RTERROR;
    }
}

int ResbufList::readPoint(const resbuf* r, ads_point dest) {
    const short type = classifyGroupCode(r->restype);
    if (type != RTPOINT && type != RT3DPOINT) return RTERROR;
    const PointValue point(r->resval.rpoint);
    point.copyTo(dest);
    return RTNORM;
}

int ResbufList::getText(int index, TextBuffer& dest) const {
    dest[0] = '\0';
    resbuf* r = nullptr;
    if (at(index, &r) != RTNORM) return RTERROR;
    return readText(r, dest);
}

int ResbufList::getInt(int index, int& dest) const {
    resbuf* r = nullptr;
    if (at(index, &r) != RTNORM) return RTERROR;
    return readInt(r, dest);
}

int ResbufList::getName(int index, ads_name dest) const {
    resbuf* r = nullptr;
    if (at(index, &r) != RTNORM) return RTERROR;
    return readName(r, dest);
}

int ResbufList::getReal(int index, double* dest) const {
    resbuf* r = nullptr;
    if (at(index, &r) != RTNORM) return RTERROR;
    return readReal(r, dest);
}

int ResbufList::getPoint(int index, ads_point dest) const {
    resbuf* r = nullptr;
    if (at(index, &r) != RTNORM) return RTERROR;
    return readPoint(r, dest);
}

}  // namespace kestavor
