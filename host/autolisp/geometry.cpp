// Geometry and bits: trans between the coordinate systems, inters of two lines, and boole.
// This host has no user coordinate system and no view other than plan: the world, the current
// UCS and the display systems (0, 1, 2, 3) are one; an entity's own system (an entity name, or
// its extrusion as a list of three numbers) follows the arbitrary-axis rule of drawing files.
#include "autolisp/builtins.h"

#include "khost/host.h"

#include <algorithm>
#include <cmath>

namespace khost::lisp {

namespace {

struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec unit(const Vec& v) {
    const double n = std::sqrt(dot(v, v));
    return {v.x / n, v.y / n, v.z / n};
}

// A coordinate system: the axes of an entity's system, or none for the world (and the UCS and
// display systems, which are the world here).
struct System {
    bool world = true;
    Vec ax, ay, az;
};

System systemOf(const Vec& normal, const Value& arg) {
    if (dot(normal, normal) == 0) badValue(arg);
    System s;
    s.world = false;
    s.az = unit(normal);
    // The arbitrary-axis rule: the x axis is the world's y (or z, for a normal far from the
    // z axis) crossed with the normal.
    const double limit = 1.0 / 64;
    s.ax = unit(std::fabs(s.az.x) < limit && std::fabs(s.az.y) < limit ? cross({0, 1, 0}, s.az) : cross({0, 0, 1}, s.az));
    s.ay = unit(cross(s.az, s.ax));
    return s;
}

System systemArg(const Value& v) {
    if (v.kind == Value::Kind::Int) {
        if (v.integer < 0 || v.integer > 3) badValue(v);
        return System{};
    }
    if (v.kind == Value::Kind::EName) {
        ads_name n = {v.name[0], v.name[1]};
        const Entity* e = host().hasDrawing() ? host().current().entity(n) : nullptr;
        if (!e) badValue(v);
        for (const Group& g : e->data)
            if (g.code == 210)
                if (const auto* p = std::get_if<Point3>(&g.value)) return systemOf({p->x, p->y, p->z}, v);
        return System{};
    }
    if (v.isCons() && listLength(v) == 3) {
        Point p = pointArg(v);
        return systemOf({p.x, p.y, p.z}, v);
    }
    badType("coordinate system", v);
}

Value trans(Interp&, Args& a) {
    const Point p = pointArg(a[0]);
    const System from = systemArg(a[1]), to = systemArg(a[2]);
    // A displacement turns as a point does: no system here has an origin of its own.
    Vec w{p.x, p.y, p.z};
    if (!from.world) {
        w = {p.x * from.ax.x + p.y * from.ay.x + p.z * from.az.x, p.x * from.ax.y + p.y * from.ay.y + p.z * from.az.y,
             p.x * from.ax.z + p.y * from.ay.z + p.z * from.az.z};
    }
    if (!to.world) w = {dot(w, to.ax), dot(w, to.ay), dot(w, to.az)};
    return Value::point(w.x, w.y, w.z);
}

// The point where the lines p1-p2 and p3-p4 meet; with onSegments, only within both segments.
// Four 3D points meet in space (within a small distance), others in plan.
Value inters(Interp&, Args& a) {
    const Point p1 = pointArg(a[0]), p2 = pointArg(a[1]), p3 = pointArg(a[2]), p4 = pointArg(a[3]);
    const bool onSegments = a.size() < 5 || !a[4].isNil();
    const bool space = p1.is3d && p2.is3d && p3.is3d && p4.is3d;
    const Vec d1{p2.x - p1.x, p2.y - p1.y, space ? p2.z - p1.z : 0}, d2{p4.x - p3.x, p4.y - p3.y, space ? p4.z - p3.z : 0};
    const Vec r{p3.x - p1.x, p3.y - p1.y, space ? p3.z - p1.z : 0};
    const Vec n = cross(d1, d2);
    const double nn = dot(n, n);
    const double scale = dot(d1, d1) * dot(d2, d2);
    if (scale == 0 || nn <= 1e-20 * scale) return Value::nil();  // a point, or parallel lines
    const double t = dot(cross(r, d2), n) / nn;
    const double u = dot(cross(r, d1), n) / nn;
    const double eps = 1e-10;
    if (onSegments && (t < -eps || t > 1 + eps || u < -eps || u > 1 + eps)) return Value::nil();
    const Vec at{p1.x + t * d1.x, p1.y + t * d1.y, (space ? p1.z : 0) + t * d1.z};
    if (space) {
        const Vec other{p3.x + u * d2.x, p3.y + u * d2.y, p3.z + u * d2.z};
        const Vec gap{at.x - other.x, at.y - other.y, at.z - other.z};
        if (dot(gap, gap) > 1e-16 * std::max(1.0, dot(at, at))) return Value::nil();  // skew lines
        return Value::point(at.x, at.y, at.z);
    }
    return Value::ofList({Value::ofReal(at.x), Value::ofReal(at.y)});
}

// boole: each bit of the result from the bits of the two integers, as the operator's truth table
// gives it: 1 for both set, 2 for the first alone, 4 for the second alone, 8 for neither; more
// integers fold from the left.
Value boole(Interp&, Args& a) {
    const int32_t op = intArg(a[0]);
    int32_t acc = intArg(a[1]);
    for (size_t i = 2; i < a.size(); ++i) {
        const uint32_t x = uint32_t(acc), y = uint32_t(intArg(a[i]));
        uint32_t r = 0;
        if (op & 1) r |= x & y;
        if (op & 2) r |= x & ~y;
        if (op & 4) r |= ~x & y;
        if (op & 8) r |= ~x & ~y;
        acc = int32_t(r);
    }
    return Value::ofInt(acc);
}

const Builtin kGeometryRows[] = {
    {"TRANS", 3, 4, trans},
    {"INTERS", 4, 5, inters},
    {"BOOLE", 2, kMany, boole},
};

}  // namespace

BuiltinRows geometryBuiltins() { return rowsOf(kGeometryRows); }

}  // namespace khost::lisp
