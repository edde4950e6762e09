// PointValue: the module's plain point, laid out as the host's ads_point.
#ifndef KESTAVOR_RBLIST_POINT_VALUE_H
#define KESTAVOR_RBLIST_POINT_VALUE_H

#include "framework/arxhost.h"

namespace kestavor {

struct PointValue {
    double x;
    double y;
    double z;

    explicit PointValue(double v) : x(v), y(v), z(v) {}
    explicit PointValue(const ads_point p) : x(p[X]), y(p[Y]), z(p[Z]) {}
    PointValue(const PointValue&) = default;
    PointValue& operator=(const PointValue&) = default;
    PointValue& operator=(const ads_point p) {
        x = p[X];
        y = p[Y];
        z = p[Z];
        return *this;
    }
    void copyTo(ads_point p) const {
        p[X] = x;
        p[Y] = y;
        p[Z] = z;
    }
};

}  // namespace kestavor

#endif
