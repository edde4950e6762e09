// The geometry walk: every entity of the model space as lines, fills, texts and dots in the plan
// (the world's x and y), blocks inserted with their transforms, colours and layers resolved as
// the CAD program resolves them.
#include "plot/plot.h"

#include "khost/dxf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace khost::plot::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxNesting = 24;  // blocks within blocks; deeper (or a block that holds itself) is cut
// Entities of blocks drawn in one walk, at most 5 million or 20 for each entity of the drawing:
// blocks that insert blocks many times each multiply, and a file of a few lines could otherwise
// ask for more shapes than any picture holds.
constexpr size_t kBlockBudget = 5'000'000, kBlockBudgetPerEntity = 20;

// --- groups

const Group* find(const std::vector<Group>& g, int code) {
    for (const Group& x : g)
        if (x.code == code) return &x;
    return nullptr;
}

double asReal(const Group& g, double otherwise) {
    if (auto v = std::get_if<double>(&g.value)) return std::isfinite(*v) ? *v : otherwise;
    if (auto v = std::get_if<int16_t>(&g.value)) return *v;
    if (auto v = std::get_if<int32_t>(&g.value)) return *v;
    if (auto v = std::get_if<int64_t>(&g.value)) return static_cast<double>(*v);
    if (auto v = std::get_if<Point3>(&g.value)) return std::isfinite(v->x) ? v->x : otherwise;
    return otherwise;
}

long asInt(const Group& g, long otherwise) {
    if (auto v = std::get_if<int16_t>(&g.value)) return *v;
    if (auto v = std::get_if<int32_t>(&g.value)) return *v;
    if (auto v = std::get_if<int64_t>(&g.value)) return static_cast<long>(*v);
    if (auto v = std::get_if<double>(&g.value))
        return std::isfinite(*v) && std::fabs(*v) < 1e9 ? static_cast<long>(*v) : otherwise;
    return otherwise;
}

Point3 asPoint(const Group& g) {
    Point3 p;
    if (auto v = std::get_if<Point3>(&g.value)) p = *v;
    else if (auto r = std::get_if<double>(&g.value)) p.x = *r;
    if (!std::isfinite(p.x)) p.x = 0;
    if (!std::isfinite(p.y)) p.y = 0;
    if (!std::isfinite(p.z)) p.z = 0;
    return p;
}

double real(const std::vector<Group>& g, int code, double otherwise = 0) {
    const Group* x = find(g, code);
    return x ? asReal(*x, otherwise) : otherwise;
}
long integer(const std::vector<Group>& g, int code, long otherwise = 0) {
    const Group* x = find(g, code);
    return x ? asInt(*x, otherwise) : otherwise;
}
Point3 point(const std::vector<Group>& g, int code, Point3 otherwise = {}) {
    const Group* x = find(g, code);
    return x ? asPoint(*x) : otherwise;
}
const std::string* text(const std::vector<Group>& g, int code) {
    const Group* x = find(g, code);
    return x ? std::get_if<std::string>(&x->value) : nullptr;
}

// --- transforms: a 3 x 4 affine matrix from an entity's coordinates to the world's

struct Xform {
    double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

    Point3 apply(Point3 p) const {
        return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
                m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
                m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
    }
    Point3 applyVector(Point3 v) const {
        return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
    }
    Pt plan(Point3 p) const {
        Point3 w = apply(p);
        return {w.x, w.y};
    }
    // this * o
    Xform times(const Xform& o) const {
        Xform r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j] + (j == 3 ? m[i][3] : 0);
            }
        return r;
    }
    // How much the transform enlarges lengths in the plan, at most.
    double scale() const {
        double a = std::hypot(m[0][0], m[1][0]), b = std::hypot(m[0][1], m[1][1]);
        return std::max(a, b);
    }
};

Point3 cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Point3 unit(Point3 a) {
    double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return n > 0 ? Point3{a.x / n, a.y / n, a.z / n} : Point3{0, 0, 1};
}

// The object coordinate system of an extrusion direction (group 210), by the arbitrary axis
// rule of the format.
Xform ocs(Point3 n) {
    Xform x;
    if (n.x == 0 && n.y == 0 && n.z == 1) return x;
    n = unit(n);
    Point3 ax = std::fabs(n.x) < 1.0 / 64 && std::fabs(n.y) < 1.0 / 64 ? cross({0, 1, 0}, n) : cross({0, 0, 1}, n);
    ax = unit(ax);
    Point3 ay = unit(cross(n, ax));
    double cols[3][3] = {{ax.x, ay.x, n.x}, {ax.y, ay.y, n.y}, {ax.z, ay.z, n.z}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) x.m[i][j] = cols[i][j];
    return x;
}

Xform ocsOf(const std::vector<Group>& g) { return ocs(point(g, 210, {0, 0, 1})); }

// --- layers and blocks

struct LayerStyle {
    uint32_t rgb = 0;
    bool shown = true;
};

struct Block {
    Point3 base;
    const std::vector<dxf::BlockEntity>* entities = nullptr;
};

// An entity being walked: its type and groups, from the model space or a block.
struct Item {
    const std::string* type;
    const std::vector<Group>* data;
};

// What an entity inside a block inherits from the insert that shows it.
struct Inherited {
    std::string layer = "0";   // the layer that layer 0 stands for
    uint32_t rgb = 0;          // the colour of BYBLOCK
    std::optional<uint32_t> fixed;  // the whole insert in one colour (coloured by a property)
};

class Walker {
public:
    Walker(const Drawing& d, Sink& sink, double tolerance, WalkReport& report)
        : d_(d), sink_(sink), tol_(tolerance), report_(report), dbcs_(d.isDbcs()), utf8_(d.codePage),
          budget_(std::max(kBlockBudget, kBlockBudgetPerEntity * const_cast<Drawing&>(d).entities().size())) {
        // The drawing's layer table as it stands (the LAYER command changes it), with the true
        // colour the file gave a layer that no command has changed since.
        std::unordered_map<std::string, uint32_t> trueColours;
        for (const auto& rec : dxf::tableRecords(d, "LAYER")) {
            const std::string* name = text(rec, 2);
            const Group* tc = find(rec, 420);
            if (name && tc) trueColours[d_.foldName(*name)] = static_cast<uint32_t>(asInt(*tc, 0)) & 0xFFFFFF;
        }
        for (const Drawing::Layer& l : d.layers()) {
            LayerStyle s;
            s.shown = l.color >= 0 && (l.flags & 1) == 0;
            s.rgb = aciColour(std::abs(static_cast<int>(l.color)));
            const std::string folded = d_.foldName(l.name);
            auto tc = trueColours.find(folded);
            if (!l.edited && tc != trueColours.end()) s.rgb = tc->second;
            layers_[folded] = s;
        }
        defs_ = dxf::blockDefinitions(d);
        for (const auto& def : defs_) {
            const std::string* name = text(def.header, 2);
            if (!name) continue;
            blocks_[d_.foldName(*name)] = {point(def.header, 10), &def.entities};
        }
    }

    void run(Colouring& colouring) {
        const EntityList& list = const_cast<Drawing&>(d_).entities();
        const size_t n = list.size();
        for (size_t i = 0; i < n; ++i) {
            const Entity& e = *list[i];
            if (e.erased || isSubEntity(e.type)) continue;
            if (integer(e.data, 67, 0) == 1) {  // paper space
                ++report_.hidden;
                continue;
            }
            std::vector<Item> followers;
            size_t j = i + 1;
            while (j < n && isSubEntity(list[j]->type)) {
                if (!list[j]->erased) followers.push_back({&list[j]->type, &list[j]->data});
                ++j;
            }
            if (!layerShown(e.layer())) {
                ++report_.hidden;
                continue;
            }
            Inherited top;
            top.fixed = colouring.colourOf(e);
            sink_.beginEntity(e);
            const bool drawn = draw({&e.type, &e.data}, followers.data(), followers.size(), Xform(), top, 0);
            sink_.endEntity();
            if (drawn) ++report_.drawn, colouring.drawn(e);
            else ++report_.other[e.type];
        }
    }

private:
    static bool isSubEntity(const std::string& t) { return t == "VERTEX" || t == "ATTRIB" || t == "SEQEND"; }

    const LayerStyle* layerStyle(const std::string& name) {
        auto it = layers_.find(d_.foldName(name));
        return it == layers_.end() ? nullptr : &it->second;
    }
    bool layerShown(const std::string& name) {
        const LayerStyle* s = layerStyle(name);
        return s == nullptr || s->shown;
    }

    // The layer an entity is drawn on: its own, or for layer 0 in a block the insert's.
    std::string layerOf(const std::vector<Group>& g, const Inherited& in) {
        const std::string* l = text(g, 8);
        if (l == nullptr || *l == "0") return in.layer;
        return *l;
    }

    uint32_t colourOf(const std::vector<Group>& g, const std::string& layer, const Inherited& in) {
        if (in.fixed) return *in.fixed;
        if (const Group* tc = find(g, 420)) return static_cast<uint32_t>(asInt(*tc, 0)) & 0xFFFFFF;
        long c = integer(g, 62, 256);
        if (c == 0) return in.rgb;
        if (c >= 1 && c <= 255) return aciColour(static_cast<int>(c));
        const LayerStyle* s = layerStyle(layer);
        return s ? s->rgb : aciColour(7);
    }

    // Draws one entity; false for a type it cannot draw. followers: its vertices or attributes.
    bool draw(Item it, const Item* followers, size_t nFollowers, const Xform& x, const Inherited& in, int depth) {
        const std::string& type = *it.type;
        const std::vector<Group>& g = *it.data;
        const std::string layer = layerOf(g, in);
        if (!layerShown(layer)) return true;
        const uint32_t rgb = colourOf(g, layer, in);
        if (type == "LINE") {
            Pt p[2] = {x.plan(point(g, 10)), x.plan(point(g, 11))};
            sink_.polyline(p, 2, false, rgb, 0);
        } else if (type == "CIRCLE" || type == "ARC") {
            const Xform o = x.times(ocsOf(g));
            const double r = std::fabs(real(g, 40));
            double a0 = 0, a1 = 2 * kPi;
            if (type == "ARC") {
                a0 = real(g, 50) * kPi / 180;
                a1 = real(g, 51) * kPi / 180;
                while (a1 <= a0) a1 += 2 * kPi;
            }
            arc(o, point(g, 10), r, a0, a1, type == "CIRCLE", rgb, 0);
        } else if (type == "ELLIPSE") {
            ellipse(x, g, rgb);
        } else if (type == "LWPOLYLINE") {
            lwpolyline(x, g, rgb);
        } else if (type == "POLYLINE") {
            polyline(x, g, followers, nFollowers, rgb);
        } else if (type == "SPLINE") {
            spline(x, g, rgb);
        } else if (type == "POINT") {
            sink_.dot(x.plan(point(g, 10)), rgb);
        } else if (type == "SOLID" || type == "TRACE") {
            const Xform o = x.times(ocsOf(g));
            Point3 c[4] = {point(g, 10), point(g, 11), point(g, 13), point(g, 12)};
            if (!find(g, 13)) c[2] = c[3];
            Pt p[4];
            for (int i = 0; i < 4; ++i) p[i] = o.plan(c[i]);
            sink_.polyline(p, 4, true, rgb, 0);
        } else if (type == "3DFACE") {
            Point3 c[4] = {point(g, 10), point(g, 11), point(g, 12), point(g, 13)};
            if (!find(g, 13)) c[3] = c[2];
            const long hidden = integer(g, 70, 0);
            for (int i = 0; i < 4; ++i) {
                if (hidden & (1 << i)) continue;
                Pt p[2] = {x.plan(c[i]), x.plan(c[(i + 1) % 4])};
                sink_.polyline(p, 2, false, rgb, 0);
            }
        } else if (type == "TEXT" || type == "ATTRIB" || type == "ATTDEF") {
            if (type != "TEXT" && (integer(g, 70, 0) & 1)) return true;  // invisible attribute
            const std::string* t = text(g, type == "ATTDEF" ? 2 : 1);
            if (t) singleLineText(x, g, *t, type == "TEXT" ? 73 : 74, rgb);
        } else if (type == "MTEXT") {
            mtext(x, g, rgb);
        } else if (type == "INSERT") {
            insert(x, g, followers, nFollowers, in, layer, rgb, depth);
        } else if (type == "DIMENSION") {
            const std::string* name = text(g, 2);
            auto b = name ? blocks_.find(d_.foldName(*name)) : blocks_.end();
            if (b == blocks_.end()) return false;
            Inherited inner{layer, rgb, in.fixed};
            // A dimension's block holds its lines, arrows and text where they show.
            blockEntities(*b->second.entities, x, inner, depth + 1);
        } else if (type == "HATCH") {
            hatch(x, g, rgb);
        } else if (type == "LEADER") {
            leader(x, g, rgb);
        } else if (type == "WIPEOUT") {
            wipeout(x, g, rgb);
        } else {
            return false;
        }
        return true;
    }

    // --- curves

    int segments(double radius, double sweep, double scale) const {
        if (tol_ <= 0) return std::max(2, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 64))));
        const double r = radius * scale;
        if (!(r > tol_)) return std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2))));
        const double step = 2 * std::acos(std::max(-1.0, 1 - tol_ / r));
        const double n = std::ceil(std::fabs(sweep) / std::max(step, 1e-4));
        return static_cast<int>(std::clamp(n, 2.0, 720.0));
    }

    void arcPoints(const Xform& o, Point3 c, double r, double a0, double a1, std::vector<Pt>& out) const {
        const int n = segments(r, a1 - a0, o.scale());
        // Each point the one before turned by the step: two sines for the whole arc.
        const double step = (a1 - a0) / n, cs = std::cos(step), sn = std::sin(step);
        double x = r * std::cos(a0), y = r * std::sin(a0);
        for (int i = 0; i <= n; ++i) {
            if (i == n) x = r * std::cos(a1), y = r * std::sin(a1);
            out.push_back(o.plan({c.x + x, c.y + y, c.z}));
            const double nx = x * cs - y * sn;
            y = x * sn + y * cs;
            x = nx;
        }
    }

    void arc(const Xform& o, Point3 c, double r, double a0, double a1, bool closed, uint32_t rgb, double width) {
        pts_.clear();
        arcPoints(o, c, r, a0, a1, pts_);
        if (closed) pts_.pop_back();
        sink_.polyline(pts_.data(), pts_.size(), closed, rgb, width);
    }

    // The points of an ellipse (centre c, major axis end ma, minor axis mi) from t0 to t1.
    void ellipsePoints(const Xform& x, Point3 c, Point3 ma, Point3 mi, double t0, double t1, std::vector<Pt>& out) const {
        const double r = std::max(std::sqrt(ma.x * ma.x + ma.y * ma.y + ma.z * ma.z),
                                  std::sqrt(mi.x * mi.x + mi.y * mi.y + mi.z * mi.z));
        const int n = segments(r, t1 - t0, x.scale());
        for (int i = 0; i <= n; ++i) {
            const double t = t0 + (t1 - t0) * i / n;
            const double ct = std::cos(t), st = std::sin(t);
            out.push_back(x.plan({c.x + ma.x * ct + mi.x * st, c.y + ma.y * ct + mi.y * st, c.z + ma.z * ct + mi.z * st}));
        }
    }

    void ellipse(const Xform& x, const std::vector<Group>& g, uint32_t rgb) {
        const Point3 c = point(g, 10), ma = point(g, 11), n = unit(point(g, 210, {0, 0, 1}));
        const double ratio = real(g, 40, 1);
        const Point3 mi0 = cross(n, ma);
        const Point3 mi{mi0.x * ratio, mi0.y * ratio, mi0.z * ratio};
        double t0 = real(g, 41, 0), t1 = real(g, 42, 2 * kPi);
        while (t1 <= t0) t1 += 2 * kPi;
        const bool full = std::fabs(t1 - t0 - 2 * kPi) < 1e-9;
        pts_.clear();
        ellipsePoints(x, c, ma, mi, t0, t1, pts_);
        if (full) pts_.pop_back();
        sink_.polyline(pts_.data(), pts_.size(), full, rgb, 0);
    }

    // The points of a segment from a to b with a bulge (the tangent of a quarter of its angle),
    // a not included.
    void bulgePoints(const Xform& o, Point3 a, Point3 b, double bulge, std::vector<Pt>& out) const {
        if (std::fabs(bulge) < 1e-12 || !std::isfinite(bulge)) {
            out.push_back(o.plan(b));
            return;
        }
        const double dx = b.x - a.x, dy = b.y - a.y, chord = std::hypot(dx, dy);
        if (chord == 0) return;
        const double theta = 4 * std::atan(bulge);
        const double r = chord * (1 + bulge * bulge) / (4 * std::fabs(bulge));
        // The centre lies off the chord's middle: to its left for a positive bulge below a half
        // circle, to its right beyond one.
        const double off = chord / 2 * (1 - bulge * bulge) / (2 * bulge);
        const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
        const Point3 c{mx - dy / chord * off, my + dx / chord * off, a.z};
        const double a0 = std::atan2(a.y - c.y, a.x - c.x);
        const int n = segments(r, theta, o.scale());
        for (int i = 1; i <= n; ++i) {
            const double t = a0 + theta * i / n;
            out.push_back(o.plan({c.x + r * std::cos(t), c.y + r * std::sin(t), a.z}));
        }
    }

    struct Vertex {
        Point3 p;
        double bulge = 0, w0 = 0, w1 = 0;
    };

    // Vertices with bulges as lines; a width draws each segment as wide as it is on average.
    void vertices(const Xform& o, const std::vector<Vertex>& v, bool closed, uint32_t rgb) {
        if (v.empty()) return;
        bool widths = false;
        for (const Vertex& x : v) widths = widths || x.w0 > 0 || x.w1 > 0;
        const size_t segs = closed ? v.size() : v.size() - 1;
        if (!widths) {
            pts_.clear();
            pts_.push_back(o.plan(v[0].p));
            for (size_t i = 0; i < segs; ++i) bulgePoints(o, v[i].p, v[(i + 1) % v.size()].p, v[i].bulge, pts_);
            if (closed && pts_.size() > 1) pts_.pop_back();
            if (v.size() == 1) pts_.push_back(pts_[0]);
            sink_.polyline(pts_.data(), pts_.size(), closed && v.size() > 2, rgb, 0);
            return;
        }
        const double scale = o.scale();
        for (size_t i = 0; i < segs; ++i) {
            pts_.clear();
            pts_.push_back(o.plan(v[i].p));
            bulgePoints(o, v[i].p, v[(i + 1) % v.size()].p, v[i].bulge, pts_);
            sink_.polyline(pts_.data(), pts_.size(), false, rgb, (v[i].w0 + v[i].w1) / 2 * scale);
        }
    }

    void lwpolyline(const Xform& x, const std::vector<Group>& g, uint32_t rgb) {
        const Xform o = x.times(ocsOf(g));
        const double elevation = real(g, 38, 0);
        const double constant = real(g, 43, 0);
        std::vector<Vertex> v;
        for (const Group& y : g) {
            if (y.code == 10) {
                Vertex n;
                n.p = asPoint(y);
                n.p.z = elevation;
                n.w0 = n.w1 = constant;
                v.push_back(n);
            } else if (!v.empty() && y.code == 42) {
                v.back().bulge = asReal(y, 0);
            } else if (!v.empty() && y.code == 40) {
                v.back().w0 = asReal(y, 0);
            } else if (!v.empty() && y.code == 41) {
                v.back().w1 = asReal(y, 0);
            }
        }
        vertices(o, v, (integer(g, 70, 0) & 1) != 0, rgb);
    }

    void polyline(const Xform& x, const std::vector<Group>& g, const Item* f, size_t nf, uint32_t rgb) {
        const long flags = integer(g, 70, 0);
        std::vector<const std::vector<Group>*> verts;
        for (size_t i = 0; i < nf; ++i)
            if (*f[i].type == "VERTEX") verts.push_back(f[i].data);
        if (flags & 64) {  // a polyface mesh: its faces' visible edges
            std::vector<Point3> pos;
            for (auto* v : verts)
                if ((integer(*v, 70, 0) & 64)) pos.push_back(point(*v, 10));
            for (auto* v : verts) {
                if ((integer(*v, 70, 0) & 192) != 128) continue;
                long idx[4] = {integer(*v, 71), integer(*v, 72), integer(*v, 73), integer(*v, 74)};
                int k = 0;
                while (k < 4 && idx[k] != 0) ++k;
                for (int i = 0; i < k; ++i) {
                    if (idx[i] < 0) continue;  // an invisible edge
                    long a = std::labs(idx[i]), b = std::labs(idx[(i + 1) % k]);
                    if (a < 1 || b < 1 || size_t(a) > pos.size() || size_t(b) > pos.size()) continue;
                    Pt p[2] = {x.plan(pos[a - 1]), x.plan(pos[b - 1])};
                    sink_.polyline(p, 2, false, rgb, 0);
                }
            }
            return;
        }
        if (flags & 16) {  // a polygon mesh: m rows of n vertices
            const long m = integer(g, 71, 0), n = integer(g, 72, 0);
            if (m < 1 || n < 1 || size_t(m) * size_t(n) > verts.size()) return;
            auto at = [&](long i, long j) { return x.plan(point(*verts[size_t(i * n + j)], 10)); };
            for (long i = 0; i < m; ++i) {
                pts_.clear();
                for (long j = 0; j < n; ++j) pts_.push_back(at(i, j));
                sink_.polyline(pts_.data(), pts_.size(), (flags & 32) != 0, rgb, 0);
            }
            for (long j = 0; j < n; ++j) {
                pts_.clear();
                for (long i = 0; i < m; ++i) pts_.push_back(at(i, j));
                sink_.polyline(pts_.data(), pts_.size(), (flags & 1) != 0, rgb, 0);
            }
            return;
        }
        const bool threeD = (flags & 8) != 0;
        const Xform o = threeD ? x : x.times(ocsOf(g));
        const double elevation = point(g, 10).z;
        const double w0 = real(g, 40, 0), w1 = real(g, 41, 0);
        std::vector<Vertex> v;
        for (auto* vg : verts) {
            if (integer(*vg, 70, 0) & 16) continue;  // a spline's frame
            Vertex n;
            n.p = point(*vg, 10);
            if (!threeD) n.p.z = elevation;
            n.bulge = threeD ? 0 : real(*vg, 42, 0);
            n.w0 = real(*vg, 40, w0);
            n.w1 = real(*vg, 41, w1);
            v.push_back(n);
        }
        vertices(o, v, (flags & 1) != 0, rgb);
    }

    void spline(const Xform& x, const std::vector<Group>& g, uint32_t rgb) {
        std::vector<Point3> ctrl, fit;
        std::vector<double> knots, weights;
        for (const Group& y : g) {
            if (y.code == 10) ctrl.push_back(asPoint(y));
            else if (y.code == 11) fit.push_back(asPoint(y));
            else if (y.code == 40) knots.push_back(asReal(y, 0));
            else if (y.code == 41) weights.push_back(asReal(y, 1));
        }
        const long degree = integer(g, 71, 3);
        pts_.clear();
        const size_t nc = ctrl.size();
        if (nc >= 2 && degree >= 1 && degree < 16 && knots.size() == nc + size_t(degree) + 1) {
            const size_t p = size_t(degree);
            const double u0 = knots[p], u1 = knots[nc];
            if (!(u1 > u0)) return;
            if (weights.size() != nc) weights.assign(nc, 1.0);
            double length = 0;
            for (size_t i = 1; i < nc; ++i)
                length += std::hypot(ctrl[i].x - ctrl[i - 1].x, ctrl[i].y - ctrl[i - 1].y);
            const double perPoint = tol_ > 0 ? length * x.scale() / (tol_ * 8) : 0;
            const int n = static_cast<int>(std::clamp(perPoint, 8.0 * double(nc), 2000.0));
            std::vector<double> hx(p + 1), hy(p + 1), hz(p + 1), hw(p + 1);
            for (int s = 0; s <= n; ++s) {
                const double u = s == n ? u1 : u0 + (u1 - u0) * s / n;
                size_t k = p;  // knots[k] <= u < knots[k + 1]
                while (k + 1 < nc && knots[k + 1] <= u) ++k;
                for (size_t j = 0; j <= p; ++j) {
                    const Point3& c = ctrl[k - p + j];
                    const double w = weights[k - p + j];
                    hx[j] = c.x * w, hy[j] = c.y * w, hz[j] = c.z * w, hw[j] = w;
                }
                // de Boor's algorithm on the homogeneous points.
                for (size_t r = 1; r <= p; ++r)
                    for (size_t j = p; j >= r; --j) {
                        const size_t i = k - p + j;
                        const double den = knots[i + p - r + 1] - knots[i];
                        const double a = den > 0 ? (u - knots[i]) / den : 0;
                        hx[j] = (1 - a) * hx[j - 1] + a * hx[j];
                        hy[j] = (1 - a) * hy[j - 1] + a * hy[j];
                        hz[j] = (1 - a) * hz[j - 1] + a * hz[j];
                        hw[j] = (1 - a) * hw[j - 1] + a * hw[j];
                    }
                const double w = hw[p] != 0 ? hw[p] : 1;
                pts_.push_back(x.plan({hx[p] / w, hy[p] / w, hz[p] / w}));
            }
        } else if (fit.size() >= 2) {
            for (const Point3& f : fit) pts_.push_back(x.plan(f));
        } else if (nc >= 2) {
            for (const Point3& c : ctrl) pts_.push_back(x.plan(c));
        } else {
            return;
        }
        sink_.polyline(pts_.data(), pts_.size(), false, rgb, 0);
    }

    // --- texts

    // A text drawn through the transform: its place, baseline direction and height mapped.
    void placeText(const Xform& o, Point3 at, double height, double angle, double widthFactor, int h, int v,
                   std::string utf8Line, uint32_t rgb, double lineOffset = 0) {
        const Point3 dir{std::cos(angle), std::sin(angle), 0};
        const Point3 up{-std::sin(angle), std::cos(angle), 0};
        const Point3 base{at.x + up.x * lineOffset, at.y + up.y * lineOffset, at.z};
        const Point3 wd = o.applyVector(dir), wu = o.applyVector(up);
        const double dl = std::hypot(wd.x, wd.y), ul = std::hypot(wu.x, wu.y);
        if (dl == 0 || ul == 0) return;
        TextRun t;
        t.utf8 = std::move(utf8Line);
        t.at = o.plan(base);
        t.angle = std::atan2(wd.y, wd.x);
        // The height along the text's up direction as it shows, perpendicular to its baseline.
        const double perp = std::fabs(wd.x * wu.y - wd.y * wu.x) / dl;
        t.height = height * perp;
        t.widthFactor = (widthFactor > 0 ? widthFactor : 1) * dl / (perp > 0 ? perp : 1);
        t.halign = h;
        t.valign = v;
        if (t.height > 0 && std::isfinite(t.height) && !t.utf8.empty()) sink_.text(t, rgb);
    }

    void singleLineText(const Xform& x, const std::vector<Group>& g, const std::string& raw, int valignCode, uint32_t rgb) {
        const Xform o = x.times(ocsOf(g));
        long h = integer(g, 72, 0), v = integer(g, valignCode, 0);
        Point3 at = point(g, 10);
        int ha = 0, va = 0;
        if (h == 1 || h == 4) ha = 1;
        else if (h == 2) ha = 2;
        if (h == 4) va = 2;
        else if (v >= 1 && v <= 3) va = static_cast<int>(v);
        double angle = real(g, 50, 0) * kPi / 180;
        double height = real(g, 40, 1);
        if ((h == 3 || h == 5) && find(g, 11)) {
            // Aligned and fit: the text runs from its first point to its second.
            const Point3 b = point(g, 11);
            angle = std::atan2(b.y - at.y, b.x - at.x);
            at = {(at.x + b.x) / 2, (at.y + b.y) / 2, at.z};
            ha = 1;
        } else if ((h != 0 || v != 0) && find(g, 11)) {
            at = point(g, 11);
        }
        placeText(o, at, height, angle, real(g, 41, 1), ha, va, utf8_(plainText(raw, dbcs_)), rgb);
    }

    void mtext(const Xform& x, const std::vector<Group>& g, uint32_t rgb) {
        std::string raw;
        for (const Group& y : g)
            if (y.code == 3)
                if (auto s = std::get_if<std::string>(&y.value)) raw += *s;
        if (const std::string* t = text(g, 1)) raw += *t;
        const std::vector<std::string> lines = mtextLines(raw, dbcs_);
        if (lines.empty()) return;
        const double height = real(g, 40, 1);
        double angle = real(g, 50, 0);
        if (const Group* d = find(g, 11)) {
            const Point3 v = asPoint(*d);
            if (v.x != 0 || v.y != 0) angle = std::atan2(v.y, v.x);
        }
        const long attach = std::clamp(integer(g, 71, 1), 1L, 9L);
        const int ha = static_cast<int>((attach - 1) % 3);
        const int row = static_cast<int>((attach - 1) / 3);  // 0 top, 1 middle, 2 bottom
        const double spacing = height * 5.0 / 3.0 * real(g, 44, 1);
        const double total = height + spacing * double(lines.size() - 1);
        // Each line's baseline below the insertion point: the block hangs from it at the top,
        // centres on it in the middle, stands on it at the bottom.
        const double first = row == 0 ? -height : row == 1 ? total / 2 - height : total - height;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].empty()) continue;
            placeText(x, point(g, 10), height, angle, 1, ha, 0, utf8_(lines[i]), rgb, first - spacing * double(i));
        }
    }

    // --- blocks

    void blockEntities(const std::vector<dxf::BlockEntity>& ents, const Xform& x, const Inherited& in, int depth) {
        if (depth > kMaxNesting) return;
        if (budget_ < ents.size()) {
            report_.cut = true;
            budget_ = 0;
            return;
        }
        budget_ -= ents.size();
        for (size_t i = 0; i < ents.size(); ++i) {
            if (isSubEntity(ents[i].type)) continue;
            if (ents[i].type == "ATTDEF" && (integer(ents[i].data, 70, 0) & 2) == 0) continue;  // an ATTRIB shows it
            std::vector<Item> followers;
            size_t j = i + 1;
            while (j < ents.size() && isSubEntity(ents[j].type)) {
                followers.push_back({&ents[j].type, &ents[j].data});
                ++j;
            }
            draw({&ents[i].type, &ents[i].data}, followers.data(), followers.size(), x, in, depth);
        }
    }

    void insert(const Xform& x, const std::vector<Group>& g, const Item* f, size_t nf, const Inherited& in,
                const std::string& layer, uint32_t rgb, int depth) {
        const std::string* name = text(g, 2);
        auto b = name ? blocks_.find(d_.foldName(*name)) : blocks_.end();
        const Xform o = x.times(ocsOf(g));
        if (b != blocks_.end() && depth < kMaxNesting) {
            const Point3 at = point(g, 10), base = b->second.base;
            const double sx = real(g, 41, 1), sy = real(g, 42, 1), sz = real(g, 43, 1);
            const double rot = real(g, 50, 0) * kPi / 180;
            const long cols = std::clamp(integer(g, 70, 1), 1L, 32767L), rows = std::clamp(integer(g, 71, 1), 1L, 32767L);
            const double dc = real(g, 44, 0), dr = real(g, 45, 0);
            const double c = std::cos(rot), s = std::sin(rot);
            Inherited inner{layer, rgb, in.fixed};
            for (long r = 0; r < rows; ++r)
                for (long k = 0; k < cols; ++k) {
                    // In the insert's system: move to its place in the array, rotate, scale
                    // about the block's base point.
                    const double ox = dc * double(k), oy = dr * double(r);
                    Xform m;
                    m.m[0][0] = c * sx, m.m[0][1] = -s * sy, m.m[0][2] = 0;
                    m.m[1][0] = s * sx, m.m[1][1] = c * sy, m.m[1][2] = 0;
                    m.m[2][2] = sz;
                    m.m[0][3] = at.x + c * ox - s * oy - (m.m[0][0] * base.x + m.m[0][1] * base.y);
                    m.m[1][3] = at.y + s * ox + c * oy - (m.m[1][0] * base.x + m.m[1][1] * base.y);
                    m.m[2][3] = at.z - sz * base.z;
                    blockEntities(*b->second.entities, o.times(m), inner, depth + 1);
                }
        }
        // The attributes stand where they are, in the world.
        for (size_t i = 0; i < nf; ++i)
            if (*f[i].type == "ATTRIB") draw(f[i], nullptr, 0, x, in, depth + 1);
    }

    // --- hatches, leaders, wipeouts

    void hatch(const Xform& x, const std::vector<Group>& g, uint32_t rgb) {
        const Xform o = x.times(ocsOf(g));
        const double z = point(g, 10).z;
        const bool solid = integer(g, 70, 0) == 1;
        std::vector<std::vector<Pt>> loops;
        size_t i = 0;
        while (i < g.size() && g[i].code != 91) ++i;
        if (i == g.size()) return;
        const long paths = asInt(g[i++], 0);
        auto next = [&](int code) -> const Group* {
            return i < g.size() && g[i].code == code ? &g[i++] : nullptr;
        };
        auto skipTo = [&](std::initializer_list<int> codes) {
            while (i < g.size() && std::find(codes.begin(), codes.end(), g[i].code) == codes.end()) ++i;
        };
        auto p3 = [&](const Group* p) {
            Point3 q = p ? asPoint(*p) : Point3{};
            q.z = z;
            return q;
        };
        for (long path = 0; path < paths && i < g.size(); ++path) {
            skipTo({92});
            const Group* fl = next(92);
            if (!fl) break;
            const long flags = asInt(*fl, 0);
            std::vector<Pt> loop;
            if (flags & 2) {  // a polyline
                const Group* hb = next(72);
                const bool bulges = hb && asInt(*hb, 0) != 0;
                next(73);
                const Group* cnt = next(93);
                const long n = cnt ? asInt(*cnt, 0) : 0;
                std::vector<Vertex> v;
                for (long k = 0; k < n && i < g.size(); ++k) {
                    const Group* p = next(10);
                    if (!p) break;
                    Vertex vx;
                    vx.p = p3(p);
                    if (bulges)
                        if (const Group* b = next(42)) vx.bulge = asReal(*b, 0);
                    v.push_back(vx);
                }
                if (!v.empty()) {
                    loop.push_back(o.plan(v[0].p));
                    for (size_t k = 0; k < v.size(); ++k) bulgePoints(o, v[k].p, v[(k + 1) % v.size()].p, v[k].bulge, loop);
                }
            } else {
                const Group* cnt = next(93);
                const long n = cnt ? asInt(*cnt, 0) : 0;
                for (long k = 0; k < n && i < g.size(); ++k) {
                    const Group* t = next(72);
                    if (!t) break;
                    const long et = asInt(*t, 0);
                    if (et == 1) {
                        const Point3 a = p3(next(10)), b = p3(next(11));
                        if (loop.empty()) loop.push_back(o.plan(a));
                        loop.push_back(o.plan(b));
                    } else if (et == 2 || et == 3) {
                        const Point3 c = p3(next(10));
                        Point3 ma{};
                        double r = 0;
                        if (et == 3) ma = asPoint(next(11) ? g[i - 1] : Group());
                        const Group* rg = next(40);
                        r = rg ? asReal(*rg, 0) : 0;
                        const Group* s0 = next(50);
                        const Group* s1 = next(51);
                        const Group* ccw = next(73);
                        double a0 = (s0 ? asReal(*s0, 0) : 0) * kPi / 180, a1 = (s1 ? asReal(*s1, 360) : 360) * kPi / 180;
                        const bool counter = !ccw || asInt(*ccw, 1) != 0;
                        if (!counter) {
                            a0 = -a0, a1 = -a1;
                        }
                        while (counter ? a1 <= a0 : a1 >= a0) a1 += counter ? 2 * kPi : -2 * kPi;
                        if (et == 2) {
                            arcPoints(o, c, r, a0, a1, loop);
                        } else {
                            const Point3 mi{-ma.y * r, ma.x * r, 0};
                            if (et == 3 && r > 0) {
                                // Angles of an elliptic edge are taken on its circle.
                                ellipsePoints(o, c, ma, mi, a0, a1, loop);
                            }
                        }
                    } else if (et == 4) {
                        // A spline edge: through its control points.
                        while (i < g.size() && g[i].code != 72 && g[i].code != 97 && g[i].code != 92) {
                            if (g[i].code == 10) loop.push_back(o.plan(p3(&g[i])));
                            ++i;
                        }
                    } else {
                        break;
                    }
                }
            }
            if (loop.size() >= 2) loops.push_back(std::move(loop));
            skipTo({92, 75, 97});
            if (i < g.size() && g[i].code == 97) {
                const long refs = asInt(g[i++], 0);
                for (long k = 0; k < refs && i < g.size() && g[i].code == 330; ++k) ++i;
            }
        }
        if (loops.empty()) return;
        if (solid) sink_.fill(loops, rgb);
        for (const auto& l : loops) sink_.polyline(l.data(), l.size(), true, rgb, 0);
    }

    void leader(const Xform& x, const std::vector<Group>& g, uint32_t rgb) {
        pts_.clear();
        for (const Group& y : g)
            if (y.code == 10) pts_.push_back(x.plan(asPoint(y)));
        if (pts_.size() < 2) return;
        sink_.polyline(pts_.data(), pts_.size(), false, rgb, 0);
        if (integer(g, 71, 1) == 0) return;
        // The arrow at the first vertex, as long as a third of the first segment at most.
        const Pt a = pts_[0], b = pts_[1];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (len == 0) return;
        const double size = std::min(len / 3, real(g, 41, 0) > 0 ? real(g, 41, 0) * 0.5 : len / 3);
        const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
        const Pt base{a.x + ux * size, a.y + uy * size};
        std::vector<std::vector<Pt>> head{{a, {base.x - uy * size / 6, base.y + ux * size / 6}, {base.x + uy * size / 6, base.y - ux * size / 6}}};
        sink_.fill(head, rgb);
    }

    void wipeout(const Xform& x, const std::vector<Group>& g, uint32_t rgb) {
        const Point3 at = point(g, 10), u = point(g, 11), v = point(g, 12), size = point(g, 13, {1, 1, 0});
        std::vector<Point3> clip;
        for (const Group& y : g)
            if (y.code == 14) clip.push_back(asPoint(y));
        if (clip.size() == 2) {  // a rectangle by two corners
            const Point3 a = clip[0], b = clip[1];
            clip = {a, {b.x, a.y, 0}, b, {a.x, b.y, 0}};
        }
        if (clip.empty()) clip = {{-0.5, -0.5, 0}, {size.x - 0.5, -0.5, 0}, {size.x - 0.5, size.y - 0.5, 0}, {-0.5, size.y - 0.5, 0}};
        // Clip points are pixels of the image, from its top left corner (-0.5, -0.5).
        std::vector<Pt> loop;
        for (const Point3& c : clip) {
            const double px = c.x + 0.5, py = size.y - (c.y + 0.5);
            loop.push_back(x.plan({at.x + u.x * px + v.x * py, at.y + u.y * px + v.y * py, at.z + u.z * px + v.z * py}));
        }
        if (loop.size() > 1 && loop.front().x == loop.back().x && loop.front().y == loop.back().y) loop.pop_back();
        sink_.fill({loop}, 0xFFFFFF);
        sink_.polyline(loop.data(), loop.size(), true, rgb, 0);
    }

    const Drawing& d_;
    Sink& sink_;
    double tol_;
    WalkReport& report_;
    bool dbcs_;
    Utf8Text utf8_;
    std::unordered_map<std::string, LayerStyle> layers_;
    std::vector<dxf::BlockDefinition> defs_;
    std::unordered_map<std::string, Block> blocks_;
    std::vector<Pt> pts_;
    size_t budget_;
};

}  // namespace

void walk(const Drawing& d, Sink& sink, Colouring& colouring, double tolerance, WalkReport& report) {
    Walker w(d, sink, tolerance, report);
    w.run(colouring);
}

void fillReport(Report& report, const WalkReport& drawn, const WalkReport& bounds, const Extents& extents) {
    report.drawn = drawn.drawn;
    report.hidden = drawn.hidden;
    report.other = drawn.other;
    report.cut = drawn.cut || bounds.cut;
    report.extents = extents;
}

// --- extents

void ExtentsSink::add(Pt p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    if (extents.empty) {
        extents = {false, p.x, p.y, p.x, p.y};
        return;
    }
    extents.minX = std::min(extents.minX, p.x);
    extents.minY = std::min(extents.minY, p.y);
    extents.maxX = std::max(extents.maxX, p.x);
    extents.maxY = std::max(extents.maxY, p.y);
}

void ExtentsSink::polyline(const Pt* p, size_t n, bool, uint32_t, double width) {
    // A wide line reaches half its width beyond its points.
    const double h = width > 0 && std::isfinite(width) ? width / 2 : 0;
    if (h == 0) {
        for (size_t i = 0; i < n; ++i) add(p[i]);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        add({p[i].x - h, p[i].y - h});
        add({p[i].x + h, p[i].y + h});
    }
}

void ExtentsSink::fill(const std::vector<std::vector<Pt>>& loops, uint32_t) {
    for (const auto& l : loops)
        for (Pt p : l) add(p);
}

void ExtentsSink::text(const TextRun& t, uint32_t) {
    // The box before the font is known: a letter about 0.85 of the capitals' height wide, a
    // character of the scripts written in squares (from U+1100 on) 1.4.
    double em = 0;
    for (size_t i = 0; i < t.utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(t.utf8[i]);
        if ((c & 0xC0) == 0x80) continue;
        em += c >= 0xE1 ? 1.4 : 0.85;
    }
    const double w = t.height * t.widthFactor * em;
    const double x0 = t.halign == 0 ? 0 : t.halign == 1 ? -w / 2 : -w;
    const double y0 = t.valign == 3 ? -t.height : t.valign == 2 ? -t.height / 2 : 0;
    const double c = std::cos(t.angle), s = std::sin(t.angle);
    for (double dx : {x0, x0 + w})
        for (double dy : {y0, y0 + t.height}) add({t.at.x + dx * c - dy * s, t.at.y + dx * s + dy * c});
}

}  // namespace khost::plot::detail
