// The host's own commands, as the CAD program's command line runs them with its prompts and
// options: UNDO and U over the drawing's undo log; LAYER; ERASE, MOVE, COPY, CHPROP and CHANGE
// on a selection; LINE, CIRCLE, ARC, POINT, TEXT, PLINE and INSERT from the points and values
// given; ZOOM, REDRAW, REGEN and REGENALL, which change nothing (there is no display). Their
// answers come typed at the command line or from LISP's command. Every change goes through the
// entity operations (entget, entmod, entmake, entdel), so that each rule of the host holds and
// the undo log sees it.
#include "runtime/runtime.h"

#include "khost/dxf.h"
#include "khost/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace khost {
namespace {

using lisp::Value;
using Kind = Value::Kind;

constexpr double kPi = 3.14159265358979323846;

// A vertex, attribute or end marker: part of the entity before it, never selected alone.
bool isSubEntity(const Entity& e) { return e.type == "VERTEX" || e.type == "ATTRIB" || e.type == "SEQEND"; }

// Thrown while a command reads its answers.
struct Cancelled {};  // the command is cancelled: the end of input, Escape
struct Waiting {};    // LISP's command gave no more answers: the command waits for the next call
struct Failed {};     // LISP's command gave an answer the prompt refuses

Host::VariableAccess& variableAccess() {
    static Host::VariableAccess a;
    return a;
}

std::optional<Value> variable(const std::string& name) {
    const auto& a = variableAccess();
    return a.get ? a.get(name) : std::nullopt;
}

void setVariable(const std::string& name, const Value& v) {
    const auto& a = variableAccess();
    if (a.set) a.set(name, v);
}

// While LISP's command runs with CMDECHO 0, the commands' notes (the current settings, what a
// selection found, what U took back) do not show; refusals always do.
bool quietNotes = false;

void note(const std::string& text) {
    if (!quietNotes) host().print(text);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A number as the command line shows it in prompts and messages: four decimals, as LUPREC 4.
std::string fixed(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

std::string shortNumber(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16g", v);
    return buf;
}

// An answer as the command line echoes it.
std::string shown(const Value& v) {
    if (v.kind == Kind::Str) return v.text();
    if (v.isCons() && lisp::listLength(v) >= 2 && lisp::listLength(v) <= 3) {
        std::string out;
        bool allNumbers = true;
        for (const Value& x : v.elements()) {
            if (!x.isNumber()) allNumbers = false;
            if (!out.empty()) out += ",";
            out += shortNumber(x.number());
        }
        if (allNumbers) return out;
    }
    return lisp::princ(v);
}

// Where a command's answers come from.
class Input {
public:
    virtual ~Input() = default;
    // The next answer; Cancelled when there is none. enterEnds: the prompt ends the command on
    // an empty answer, which LISP's command gives when its answers run out.
    virtual Value answer(const std::string& prompt, bool enterEnds, bool wholeLine) = 0;
    // The answer given was refused and its message printed: typed input asks again (after the
    // command line has counted a failed input), LISP's command fails.
    virtual void refused() = 0;
};

// Answers typed at the command line. A line holding blanks answers several prompts, as a space
// does in the CAD program's scripts, except where a prompt takes a whole line (a text).
class TypedInput : public Input {
public:
    // rest: what the command's line held after its name, the first answers.
    explicit TypedInput(const std::string& rest) {
        if (!trim(rest).empty()) queue(trim(rest));
    }
    Value answer(const std::string& prompt, bool, bool wholeLine) override {
        if (!queued_.empty()) {
            if (wholeLine) {
                std::string rest;
                for (const std::string& q : queued_) rest += (rest.empty() ? "" : " ") + q;
                queued_.clear();
                if (host().promptsShown()) host().print(prompt + rest + "\n");
                return Value::ofStr(rest);
            }
            std::string next = queued_.front();
            queued_.pop_front();
            if (host().promptsShown()) host().print(prompt + next + "\n");
            return Value::ofStr(next);
        }
        std::optional<std::string> line = host().readInput(prompt);
        if (!line) throw Cancelled{};
        std::string text = trim(*line);
        if (wholeLine || text.find_first_of(" \t") == std::string::npos) return Value::ofStr(text);
        queue(text);
        std::string first = queued_.front();
        queued_.pop_front();
        return Value::ofStr(first);
    }
    void refused() override {
        queued_.clear();
        host().answerRefused();
    }

private:
    void queue(const std::string& text) {
        for (size_t at = 0; at < text.size();) {
            size_t b = text.find_first_not_of(" \t", at);
            if (b == std::string::npos) break;
            size_t e = text.find_first_of(" \t", b);
            if (e == std::string::npos) e = text.size();
            queued_.push_back(text.substr(b, e - b));
            at = e;
        }
    }

    std::deque<std::string> queued_;
};

// The answers of LISP's command, from a place in its list on.
class ArgsInput : public Input {
public:
    ArgsInput(const std::vector<Value>& args, size_t at, bool echo, bool finishing)
        : args_(args), at_(at), echo_(echo), finishing_(finishing) {}
    Value answer(const std::string& prompt, bool enterEnds, bool) override {
        if (at_ < args_.size()) {
            const Value& v = args_[at_++];
            // LISP's pause: the user answers this prompt.
            if (v.kind == Kind::Str && v.text() == "\\") {
                std::optional<std::string> line = host().readInput(prompt);
                if (!line) throw Cancelled{};
                return Value::ofStr(trim(*line));
            }
            if (echo_) host().print(prompt + (v.isNil() ? std::string() : shown(v)) + "\n");
            return v.isNil() ? Value::ofStr("") : v;
        }
        if (finishing_) throw Cancelled{};
        if (enterEnds) {
            if (echo_) host().print(prompt + "\n");
            return Value::ofStr("");
        }
        throw Waiting{};
    }
    void refused() override { throw Failed{}; }
    size_t at() const { return at_; }

private:
    const std::vector<Value>& args_;
    size_t at_;
    bool echo_;
    bool finishing_;
};

// One answer, read as the prompt takes it.
struct Answer {
    enum Type { Enter, Point, Number, Keyword, Text, Entity, Set } type = Enter;
    Point3 point;
    double number = 0;
    std::string keyword;  // the keyword as the prompt lists it
    std::string text;
    ads_name name = {0, 0};
};

enum Accept : unsigned {
    kEnter = 1,
    kPoint = 2,
    kNumber = 4,
    kText = 8,
    kEntity = 16,
    kLine = 32,  // with kText: the whole line, blanks and all (a text's contents)
};

// A typed text as a keyword of the list: its capitals, or more of the word (the CAD program's
// abbreviations); a leading _ asks for the keyword by its global name.
const char* matchKeyword(const std::string& typed, const std::vector<const char*>& keywords) {
    std::string t = upper(typed);
    if (!t.empty() && t[0] == '_') t.erase(0, 1);
    if (t.empty()) return nullptr;
    for (const char* k : keywords) {
        const std::string full = upper(k);
        size_t capitals = 0;
        while (k[capitals] != '\0' && !(k[capitals] >= 'a' && k[capitals] <= 'z')) ++capitals;
        if (t.size() >= capitals && t.size() <= full.size() && full.compare(0, t.size(), t) == 0) return k;
    }
    return nullptr;
}

bool parseReal(const std::string& s, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// A point typed as x,y or x,y,z, @dx,dy[,dz] from the last point, or @distance<angle.
bool parsePoint(const std::string& typed, const Point3& last, Point3* out) {
    std::string s = typed;
    bool relative = false;
    if (!s.empty() && s[0] == '@') {
        relative = true;
        s.erase(0, 1);
        if (s.empty()) {
            *out = last;
            return true;
        }
    }
    const size_t lt = s.find('<');
    if (lt != std::string::npos) {
        double dist, angle;
        if (!parseReal(s.substr(0, lt), &dist) || !parseReal(s.substr(lt + 1), &angle)) return false;
        const Point3 base = relative ? last : Point3{};
        *out = Point3{base.x + dist * std::cos(angle * kPi / 180), base.y + dist * std::sin(angle * kPi / 180), base.z};
        return true;
    }
    double c[3] = {0, 0, 0};
    size_t n = 0, at = 0;
    for (;;) {
        const size_t comma = s.find(',', at);
        if (n == 3 || !parseReal(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &c[n]))
            return false;
        ++n;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (n < 2) return false;
    *out = relative ? Point3{last.x + c[0], last.y + c[1], last.z + c[2]} : Point3{c[0], c[1], c[2]};
    return true;
}

double distance(const Point3& a, const Point3& b) { return std::hypot(b.x - a.x, b.y - a.y, b.z - a.z); }
double angleOf(const Point3& from, const Point3& to) { return std::atan2(to.y - from.y, to.x - from.x); }

// A command being run: its drawing, its answers and what its prompts accept.
class Run {
public:
    Run(Input& in, Drawing& d) : in_(in), d_(d) {}
    Drawing& drawing() { return d_; }

    Answer ask(const std::string& prompt, unsigned accepts, const std::vector<const char*>& keywords = {},
               bool enterEnds = false) {
        for (;;) {
            const Value v = in_.answer(prompt, enterEnds, (accepts & kLine) != 0);
            Answer a;
            if (read(v, accepts, keywords, a)) {
                if (a.type == Answer::Point) last_ = a.point;
                return a;
            }
            host().print(refusal(accepts, keywords) + "\n");
            in_.refused();
        }
    }

    Point3 point(const std::string& prompt) { return ask(prompt, kPoint).point; }

    // The entities of a selection: entity names, selection sets, L (the last entity), ALL, P
    // (the previous selection) or handles, until an empty answer.
    std::vector<Entity*> select() {
        std::vector<Entity*> chosen;
        static const std::vector<const char*> kModes = {"ALL", "Last", "Previous"};
        for (;;) {
            const Value v = in_.answer("Select objects: ", false, false);
            std::vector<Entity*> found;
            if (v.kind == Kind::EName) {
                if (Entity* e = d_.entity(v.name)) found.push_back(e);
            } else if (v.kind == Kind::PickSet) {
                int32_t n = 0;
                acedSSLength(v.name, &n);
                for (int32_t i = 0; i < n; ++i) {
                    ads_name en;
                    if (acedSSName(v.name, i, en) == RTNORM)
                        if (Entity* e = d_.entity(en)) found.push_back(e);
                }
            } else if (v.kind == Kind::Str) {
                const std::string t = trim(v.text());
                if (t.empty()) break;
                const char* mode = matchKeyword(t, kModes);
                ads_name en;
                if (mode && std::string(mode) == "ALL") {
                    for (Entity* e = d_.firstEntity(); e; e = d_.nextEntity(*e))
                        if (!isSubEntity(*e)) found.push_back(e);
                } else if (mode && std::string(mode) == "Last") {
                    if (Entity* e = d_.lastEntity()) found.push_back(e);
                } else if (mode && std::string(mode) == "Previous") {
                    for (uint32_t id : previous())
                        if (Entity* e = d_.entities().size() >= id ? d_.entities()[id - 1].get() : nullptr)
                            if (!e->erased) found.push_back(e);
                } else if (acdbHandEnt(t.c_str(), en) == RTNORM && d_.entity(en)) {
                    found.push_back(d_.entity(en));
                } else {
                    host().print("*Invalid selection*\nExpects a point or Last/ALL/Previous, an entity name or a handle\n");
                    in_.refused();
                    continue;
                }
            } else {
                host().print("*Invalid selection*\n");
                in_.refused();
                continue;
            }
            size_t duplicates = 0;
            for (Entity* e : found) {
                if (std::find(chosen.begin(), chosen.end(), e) != chosen.end())
                    ++duplicates;
                else
                    chosen.push_back(e);
            }
            std::string line = std::to_string(found.size()) + " found";
            if (duplicates) line += " (" + std::to_string(duplicates) + " duplicate), " + std::to_string(chosen.size()) + " total";
            note(line + "\n");
        }
        previous().clear();
        for (Entity* e : chosen) previous().push_back(e->id);
        return chosen;
    }

    static std::vector<uint32_t>& previous() {
        static std::vector<uint32_t> ids;
        return ids;
    }

    const Point3& lastPoint() const { return last_; }

private:
    bool read(const Value& v, unsigned accepts, const std::vector<const char*>& keywords, Answer& a) {
        // A number where a name or a text is asked is its text, as typed.
        if (v.isNumber() && (accepts & kText) && !(accepts & kNumber)) {
            a.type = Answer::Text;
            a.text = lisp::princ(v);
            return true;
        }
        switch (v.kind) {
        case Kind::Int:
        case Kind::Real:
            if (!(accepts & kNumber)) return false;
            a.type = Answer::Number;
            a.number = v.number();
            return true;
        case Kind::List: {
            const size_t n = lisp::listLength(v);
            if (!(accepts & kPoint) || n < 2 || n > 3 || !v.listEnd().isNil()) return false;
            double c[3] = {0, 0, 0};
            size_t i = 0;
            for (const Value& x : v.elements()) {
                if (!x.isNumber()) return false;
                c[i++] = x.number();
            }
            a.type = Answer::Point;
            a.point = Point3{c[0], c[1], c[2]};
            return true;
        }
        case Kind::EName:
            if (!(accepts & kEntity)) return false;
            a.type = Answer::Entity;
            a.name[0] = v.name[0];
            a.name[1] = v.name[1];
            return true;
        case Kind::Str:
        case Kind::Sym: {
            const std::string t = v.kind == Kind::Str ? v.text() : v.text();
            if (accepts & kText) {
                a.type = Answer::Text;
                a.text = t;
                return true;
            }
            const std::string s = trim(t);
            if (s.empty()) {
                if (!(accepts & kEnter)) return false;
                a.type = Answer::Enter;
                return true;
            }
            if (const char* k = matchKeyword(s, keywords)) {
                a.type = Answer::Keyword;
                a.keyword = k;
                return true;
            }
            if ((accepts & kNumber) && parseReal(s, &a.number)) {
                a.type = Answer::Number;
                return true;
            }
            if ((accepts & kPoint) && parsePoint(s, last_, &a.point)) {
                a.type = Answer::Point;
                return true;
            }
            if (accepts & kEntity) {
                ads_name en;
                if (acdbHandEnt(s.c_str(), en) == RTNORM && d_.entity(en)) {
                    a.type = Answer::Entity;
                    a.name[0] = en[0];
                    a.name[1] = en[1];
                    return true;
                }
            }
            return false;
        }
        default:
            return false;
        }
    }

    static std::string refusal(unsigned accepts, const std::vector<const char*>& keywords) {
        if (accepts & kPoint) return keywords.empty() ? "Invalid point." : "Point or option keyword required.";
        if (accepts & kNumber) return keywords.empty() ? "Requires numeric value." : "Requires numeric value or option keyword.";
        if (accepts & kEntity) return "Expects an entity name or a handle.";
        return "Invalid option keyword.";
    }

    Input& in_;
    Drawing& d_;
    Point3 last_;
};

// --- entities through the entity operations, as LISP lists

Value entityList(const Entity& e, Drawing& d) {
    ads_name n;
    d.nameOf(e, n);
    resbuf* rb = acdbEntGet(n);
    if (!rb) return Value::nil();
    Value list = lisp::entityListFromChain(rb);
    acutRelRb(rb);
    return list;
}

// entmod or entmake of a list; false, with why it was refused in *why, when the host refuses it.
bool applyList(const Value& list, bool make, std::string* why) {
    std::string error;
    resbuf* rb = lisp::chainFromEntityList(list, &error);
    if (!rb) {
        *why = error;
        return false;
    }
    const int st = make ? acdbEntMake(rb) : acdbEntMod(rb);
    acutRelRb(rb);
    if (st == RTNORM) return true;
    *why = detail::lastRefusal();
    return false;
}

Value pair(int code, Value v) { return Value::cons(Value::ofInt(code), std::move(v)); }
Value pointValue(const Point3& p) { return Value::point(p.x, p.y, p.z); }
Value pointPair(int code, const Point3& p) { return Value::cons(Value::ofInt(code), pointValue(p)); }

// Whether the drawing's file is of release 13 or later, whose entities carry subclass markers.
bool withMarkers(const Drawing& d) {
    auto v = dxf::headerVariable(d, "ACADVER");
    if (!v || v->empty()) return false;
    const std::string* s = std::get_if<std::string>(&v->front().value);
    return s && s->size() == 6 && s->compare(0, 2, "AC") == 0 && std::atoi(s->c_str() + 2) >= 1012;
}

std::string textVariable(const std::string& name, const std::string& byDefault) {
    auto v = variable(name);
    return v && v->kind == Kind::Str ? v->text() : byDefault;
}

double realVariable(const std::string& name, double byDefault) {
    auto v = variable(name);
    return v && v->isNumber() ? v->number() : byDefault;
}

// The groups every new entity begins with: its type, the current layer and color.
lisp::ListBuilder newEntity(Drawing& d, const char* type, const char* subclass) {
    lisp::ListBuilder b;
    b.push(pair(0, Value::ofStr(type)));
    const bool markers = withMarkers(d);
    if (markers) b.push(pair(100, Value::ofStr("AcDbEntity")));
    std::string layer = textVariable("CLAYER", "0");
    if (!d.hasLayer(layer)) layer = "0";
    b.push(pair(8, Value::ofStr(layer)));
    const std::string color = upper(textVariable("CECOLOR", "BYLAYER"));
    if (color == "BYBLOCK") b.push(pair(62, Value::ofInt(0)));
    else if (color != "BYLAYER" && std::atoi(color.c_str()) > 0) b.push(pair(62, Value::ofInt(std::atoi(color.c_str()))));
    if (markers && subclass) b.push(pair(100, Value::ofStr(subclass)));
    return b;
}

void make(lisp::ListBuilder& b) {
    std::string why;
    if (!applyList(b.take(), true, &why)) {
        host().print("The entity cannot be made: " + why + "\n");
        throw Cancelled{};
    }
}

// Changes each entity's list with edit and writes it back; reports those the host refused (a
// locked layer, as the CAD program counts them).
void modifyEach(Drawing& d, const std::vector<Entity*>& chosen, const std::function<Value(const Value&)>& edit, bool copy) {
    size_t locked = 0, refused = 0;
    std::string firstWhy;
    for (Entity* e : chosen) {
        if (d.isLayerLocked(e->layer()) && !copy) {
            ++locked;
            continue;
        }
        const Value list = entityList(*e, d);
        if (list.isNil()) continue;
        std::string why;
        if (!applyList(edit(list), copy, &why)) {
            ++refused;
            if (firstWhy.empty()) firstWhy = why;
        }
    }
    if (locked) host().print(std::to_string(locked) + (locked == 1 ? " was" : " were") + " on a locked layer.\n");
    if (refused) host().print(std::to_string(refused) + " could not be changed: " + firstWhy + "\n");
}

// The list with each item that test picks replaced by what with gives.
Value mapItems(const Value& list, const std::function<std::optional<Value>(const Value&)>& with) {
    lisp::ListBuilder b;
    for (const Value& item : list.elements()) {
        std::optional<Value> v = with(item);
        b.push(v ? *v : item);
    }
    return b.take();
}

// Sets one group: replaces it where the list holds it, else adds it.
Value setGroup(const Value& list, int code, Value v) {
    bool found = false;
    Value out = mapItems(list, [&](const Value& item) -> std::optional<Value> {
        if (item.car().kind == Kind::Int && item.car().integer == code && !found) {
            found = true;
            return pair(code, v);
        }
        return std::nullopt;
    });
    if (found) return out;
    lisp::ListBuilder b;
    for (const Value& item : out.elements()) b.push(item);
    b.push(pair(code, std::move(v)));
    return b.take();
}

// A copy's list: without the entity's name and handle, which entmake gives anew.
Value withoutName(const Value& list) {
    lisp::ListBuilder b;
    for (const Value& item : list.elements()) {
        const Value& code = item.car();
        if (code.kind == Kind::Int && (code.integer == -1 || code.integer == 5 || code.integer == 330 ||
                                       code.integer == 102 || code.integer == 360))
            continue;
        b.push(item);
    }
    return b.take();
}

// The list moved by the displacement: every point of 10 to 18, except the directions that some
// types keep in 11 (ELLIPSE, MTEXT, RAY, XLINE); a light polyline's vertices move in x and y and
// its elevation takes z.
Value moved(const Value& list, const Point3& by) {
    std::string type;
    for (const Value& item : list.elements())
        if (item.car().kind == Kind::Int && item.car().integer == 0) type = item.cdr().text();
    const bool directions = type == "ELLIPSE" || type == "MTEXT" || type == "RAY" || type == "XLINE";
    const bool light = type == "LWPOLYLINE";
    bool elevated = false;
    Value out = mapItems(list, [&](const Value& item) -> std::optional<Value> {
        const Value& code = item.car();
        if (code.kind != Kind::Int) return std::nullopt;
        const int c = code.integer;
        if (light && c == 38 && item.cdr().isNumber()) {
            elevated = true;
            return pair(38, Value::ofReal(item.cdr().number() + by.z));
        }
        if (c < 10 || c > 18 || (directions && c == 11)) return std::nullopt;
        const Value& p = item.cdr();
        if (!p.isCons() || !p.car().isNumber()) return std::nullopt;
        double xyz[3] = {0, 0, 0};
        size_t n = 0;
        for (const Value& x : p.elements())
            if (n < 3 && x.isNumber()) xyz[n++] = x.number();
        if (n < 2) return std::nullopt;
        if (n == 2 || light)
            return Value::cons(code, Value::ofList({Value::ofReal(xyz[0] + by.x), Value::ofReal(xyz[1] + by.y)}));
        return Value::cons(code, Value::point(xyz[0] + by.x, xyz[1] + by.y, xyz[2] + by.z));
    });
    if (light && !elevated && by.z != 0) out = setGroup(out, 38, Value::ofReal(by.z));
    return out;
}

// A color as the CAD program's prompts take it: a number 1-255, BYLAYER (256), BYBLOCK (0) or
// one of the seven named colors.
std::optional<int16_t> colorNumber(const Answer& a) {
    if (a.type == Answer::Number) {
        const double n = a.number;
        if (n >= 0 && n <= 256 && n == std::floor(n)) return static_cast<int16_t>(n);
        return std::nullopt;
    }
    const std::string t = upper(trim(a.type == Answer::Keyword ? a.keyword : a.text));
    static const char* const names[] = {"RED", "YELLOW", "GREEN", "CYAN", "BLUE", "MAGENTA", "WHITE"};
    for (int i = 0; i < 7; ++i)
        if (t == names[i]) return static_cast<int16_t>(i + 1);
    if (t == "BYLAYER") return int16_t{256};
    if (t == "BYBLOCK") return int16_t{0};
    double n;
    if (parseReal(t, &n) && n >= 0 && n <= 256 && n == std::floor(n)) return static_cast<int16_t>(n);
    return std::nullopt;
}

int16_t askColor(Run& r, const std::string& prompt, bool forLayer) {
    for (;;) {
        Answer a = r.ask(prompt, kText | kNumber);
        auto c = colorNumber(a);
        if (c && (!forLayer || (*c >= 1 && *c <= 255))) return *c;
        host().print("Invalid color.\n");
        throw Failed{};
    }
}

// --- UNDO and U

void printUndone(const UndoLog::Undone& u) {
    std::string line;
    for (const std::string& n : u.names) line += (line.empty() ? "" : " ") + n;
    if (!line.empty()) note(line + "\n");
    if (u.everything) note("Everything has been undone\n");
}

void commandU(Run& r) { printUndone(r.drawing().undo().back(1)); }

void commandUndo(Run& r) {
    UndoLog& log = r.drawing().undo();
    const Answer a = r.ask("Enter the number of operations to undo or [Auto/Control/BEgin/End/Mark/Back] <1>: ",
                           kEnter | kNumber, {"Auto", "Control", "BEgin", "End", "Mark", "Back"});
    if (a.type == Answer::Enter) return printUndone(log.back(1));
    if (a.type == Answer::Number) {
        if (a.number < 1 || a.number != std::floor(a.number)) {
            host().print("Requires a positive integer.\n");
            throw Failed{};
        }
        return printUndone(log.back(static_cast<size_t>(std::min(a.number, 1e9))));
    }
    const std::string k = a.keyword;
    if (k == "BEgin") return log.beginGroup();
    if (k == "End") {
        log.endGroup();
        return;
    }
    if (k == "Mark") return log.mark();
    if (k == "Back") {
        if (!log.hasMark()) {
            const Answer ok = r.ask("This will undo everything. OK? <Y>: ", kEnter, {"Yes", "No"});
            if (ok.type == Answer::Keyword && ok.keyword == std::string("No")) return;
        }
        UndoLog::Undone u = log.backToMark();
        printUndone(u);
        if (u.markMet) note("Mark encountered\n");
        return;
    }
    if (k == "Auto") {
        r.ask("Enter UNDO Auto mode [ON/OFF] <On>: ", kEnter, {"ON", "OFF"});
        return;
    }
    const Answer c = r.ask("Enter an UNDO control option [All/None/One] <All>: ", kEnter, {"All", "None", "One"});
    if (c.type == Answer::Enter || c.keyword == std::string("All")) log.setControl(UndoLog::Control::All);
    else if (c.keyword == std::string("None")) log.setControl(UndoLog::Control::None);
    else log.setControl(UndoLog::Control::One);
}

// --- LAYER

// The layers a name list names: names and wildcard patterns separated by commas.
std::vector<std::string> layersNamed(Drawing& d, const std::string& list) {
    std::vector<std::string> out;
    for (const Drawing::Layer& l : d.layers())
        if (khost::text::wcMatch(l.name, list, d.isDbcs())) out.push_back(l.name);
    return out;
}

bool validLayerName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    for (unsigned char c : name)
        if (c < 0x20 || std::string("<>/\\\":;?*|,=`").find(static_cast<char>(c)) != std::string::npos) return false;
    return true;
}

void changeLayer(Drawing& d, const std::string& name, int16_t flags, int16_t color) {
    const Drawing::Layer* l = d.layer(name);
    if (!l || (l->flags == flags && l->color == color)) return;
    d.undo().noteLayer(name);
    d.setLayerState(name, flags, color);
    d.noteChange();
}

bool addLayer(Drawing& d, const std::string& name) {
    if (d.hasLayer(name)) return true;
    if (!validLayerName(name) || !khost::text::codePageHolds(d.codePage, name)) {
        host().print("Invalid layer name.\n");
        return false;
    }
    d.addLayer(name);
    d.undo().noteLayerAdded(name);
    d.noteChange();
    return true;
}

std::string currentLayer(Drawing& d) {
    std::string l = textVariable("CLAYER", "0");
    return d.hasLayer(l) ? d.layer(l)->name : "0";
}

void commandLayer(Run& r) {
    Drawing& d = r.drawing();
    static const std::vector<const char*> kOptions = {"?", "Make", "Set", "New", "ON", "OFF", "Color",
                                                      "Freeze", "Thaw", "LOck", "Unlock"};
    for (;;) {
        note("Current layer:  \"" + currentLayer(d) + "\"\n");
        const Answer a = r.ask("Enter an option [?/Make/Set/New/ON/OFF/Color/Freeze/Thaw/LOck/Unlock]: ", kEnter,
                               kOptions, true);
        if (a.type == Answer::Enter) return;
        const std::string k = a.keyword;
        if (k == "?") {
            Answer n = r.ask("Enter layer name(s) to list <*>: ", kText | kEnter);
            std::string pattern = trim(n.text).empty() ? "*" : trim(n.text);
            host().print("\nLayer name                       State        Color\n");
            for (const std::string& name : layersNamed(d, pattern)) {
                const Drawing::Layer* l = d.layer(name);
                std::string state = std::string(l->color < 0 ? "Off" : "On") + ((l->flags & 1) ? " Frozen" : "") +
                                    ((l->flags & 4) ? " Locked" : "");
                char line[400];
                std::snprintf(line, sizeof line, "%-32s %-12s %d\n", l->name.c_str(), state.c_str(), std::abs(l->color));
                host().print(line);
            }
            host().print("\nCurrent layer: " + currentLayer(d) + "\n");
            continue;
        }
        if (k == "Make" || k == "Set") {
            const bool make = k == "Make";
            const Answer n = r.ask(make ? "Enter name for new layer (becomes the current layer) <" + currentLayer(d) + ">: "
                                        : "Enter layer name to make current or <select object>: ",
                                   kText);
            std::string name = trim(n.text);
            if (name.empty()) continue;
            if (make) {
                if (!addLayer(d, name)) throw Failed{};
            } else if (!d.hasLayer(name)) {
                host().print("Cannot find layer \"" + name + "\".\n");
                throw Failed{};
            }
            const Drawing::Layer* l = d.layer(name);
            if (l->flags & 1) {
                host().print("Cannot set current layer to frozen layer \"" + l->name + "\".\n");
                throw Failed{};
            }
            setVariable("CLAYER", Value::ofStr(l->name));
            continue;
        }
        if (k == "New") {
            const Answer n = r.ask("Enter name list for new layer(s): ", kText);
            std::string list = n.text;
            for (size_t at = 0; at <= list.size();) {
                size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                const std::string name = trim(list.substr(at, comma - at));
                if (!name.empty() && !addLayer(d, name)) throw Failed{};
                at = comma + 1;
            }
            continue;
        }
        int16_t color = 0;
        std::string prompt;
        if (k == "Color") {
            color = askColor(r, "New color [Truecolor/COlorbook] : ", true);
            prompt = "Enter name list of layer(s) for color " + std::to_string(color) + " <" + currentLayer(d) + ">: ";
        } else if (k == "ON") {
            prompt = "Enter name list of layer(s) to turn On: ";
        } else if (k == "OFF") {
            prompt = "Enter name list of layer(s) to turn Off: ";
        } else if (k == "Freeze") {
            prompt = "Enter name list of layer(s) to freeze: ";
        } else if (k == "Thaw") {
            prompt = "Enter name list of layer(s) to thaw: ";
        } else if (k == "LOck") {
            prompt = "Enter name list of layer(s) to lock: ";
        } else {
            prompt = "Enter name list of layer(s) to unlock: ";
        }
        const Answer n = r.ask(prompt, kText | kEnter);
        std::string list = trim(n.text);
        if (list.empty()) {
            if (k != "Color") continue;
            list = currentLayer(d);
        }
        std::vector<std::string> names = layersNamed(d, list);
        if (names.empty()) {
            host().print("No matching layer names found.\n");
            continue;
        }
        const std::string current = d.foldName(currentLayer(d));
        for (const std::string& name : names) {
            const Drawing::Layer* l = d.layer(name);
            int16_t flags = l->flags, c = l->color;
            if (k == "Color") c = static_cast<int16_t>(c < 0 ? -color : color);
            else if (k == "ON") c = static_cast<int16_t>(std::abs(c));
            else if (k == "OFF") c = static_cast<int16_t>(-std::abs(c == 0 ? 7 : c));
            else if (k == "Freeze") {
                if (d.foldName(name) == current) {
                    host().print("Cannot freeze layer \"" + name + "\".  It is the CURRENT layer.\n");
                    continue;
                }
                flags = static_cast<int16_t>(flags | 1);
            } else if (k == "Thaw") flags = static_cast<int16_t>(flags & ~1);
            else if (k == "LOck") flags = static_cast<int16_t>(flags | 4);
            else flags = static_cast<int16_t>(flags & ~4);
            changeLayer(d, name, flags, c);
        }
    }
}

// --- editing a selection

void commandErase(Run& r) {
    Drawing& d = r.drawing();
    std::vector<Entity*> chosen = r.select();
    size_t locked = 0;
    for (Entity* e : chosen) {
        ads_name n;
        d.nameOf(*e, n);
        if (acdbEntDel(n) != RTNORM) ++locked;
    }
    if (locked) host().print(std::to_string(locked) + (locked == 1 ? " was" : " were") + " on a locked layer.\n");
}

// The base point and the second point of MOVE and COPY, as a displacement.
std::optional<Point3> displacement(Run& r, const char* basePrompt, const char* secondPrompt) {
    const Answer base = r.ask(basePrompt, kPoint | kEnter, {"Displacement"});
    if (base.type != Answer::Point) {
        const Answer by = r.ask("Specify displacement <0.0000, 0.0000, 0.0000>: ", kPoint | kEnter);
        return by.type == Answer::Point ? by.point : Point3{};
    }
    const Answer second = r.ask(secondPrompt, kPoint | kEnter, {}, false);
    if (second.type == Answer::Enter) return base.point;  // the first point is the displacement
    return Point3{second.point.x - base.point.x, second.point.y - base.point.y, second.point.z - base.point.z};
}

void commandMove(Run& r) {
    std::vector<Entity*> chosen = r.select();
    if (chosen.empty()) return;
    auto by = displacement(r, "Specify base point or [Displacement] <Displacement>: ",
                           "Specify second point or <use first point as displacement>: ");
    modifyEach(r.drawing(), chosen, [&](const Value& l) { return moved(l, *by); }, false);
}

void commandCopy(Run& r) {
    std::vector<Entity*> chosen = r.select();
    if (chosen.empty()) return;
    note("Current settings:  Copy mode = Multiple\n");
    const Answer base = r.ask("Specify base point or [Displacement/mOde] <Displacement>: ", kPoint | kEnter,
                              {"Displacement", "mOde"});
    if (base.type != Answer::Point) {
        const Answer by = r.ask("Specify displacement <0.0000, 0.0000, 0.0000>: ", kPoint | kEnter);
        const Point3 p = by.type == Answer::Point ? by.point : Point3{};
        modifyEach(r.drawing(), chosen, [&](const Value& l) { return moved(withoutName(l), p); }, true);
        return;
    }
    // Copies are made as the second points come, until an empty answer.
    bool first = true;
    for (;;) {
        Answer second;
        try {
            second = r.ask(first ? "Specify second point or [Array] <use first point as displacement>: "
                                 : "Specify second point or [Exit/Undo] <Exit>: ",
                           kPoint | kEnter, first ? std::vector<const char*>{} : std::vector<const char*>{"Exit", "Undo"},
                           !first);
        } catch (const Cancelled&) {
            if (first) throw;
            return;  // Escape keeps the copies made
        }
        Point3 by;
        if (second.type == Answer::Point) {
            by = Point3{second.point.x - base.point.x, second.point.y - base.point.y, second.point.z - base.point.z};
        } else if (first) {
            by = base.point;
        } else {
            return;
        }
        modifyEach(r.drawing(), chosen, [&](const Value& l) { return moved(withoutName(l), by); }, true);
        if (second.type != Answer::Point) return;
        first = false;
    }
}

// The properties CHPROP and CHANGE set on a selection, until an empty answer.
void changeProperties(Run& r, const std::vector<Entity*>& chosen, bool change) {
    Drawing& d = r.drawing();
    const std::vector<const char*> kProps = {"Color", "LAyer", "LType", "ltScale", "LWeight", "Thickness", "Elev"};
    for (;;) {
        const Answer a = r.ask(change ? "Enter property to change [Color/Elev/LAyer/LType/ltScale/LWeight/Thickness]: "
                                      : "Enter property to change [Color/LAyer/LType/ltScale/LWeight/Thickness]: ",
                               kEnter, kProps, true);
        if (a.type == Answer::Enter) return;
        const std::string k = a.keyword;
        int code = 0;
        Value v;
        if (k == "Color") {
            const int16_t c = askColor(r, "New color [Truecolor/COlorbook] <BYLAYER>: ", false);
            code = 62;
            v = Value::ofInt(c);
        } else if (k == "LAyer") {
            const std::string name = trim(r.ask("Enter new layer name <" + currentLayer(d) + ">: ", kText).text);
            if (name.empty()) continue;
            if (!d.hasLayer(name)) {
                host().print("Cannot find layer \"" + name + "\".\n");
                throw Failed{};
            }
            code = 8;
            v = Value::ofStr(d.layer(name)->name);
        } else if (k == "LType") {
            const std::string name = trim(r.ask("Enter new linetype name <ByLayer>: ", kText).text);
            code = 6;
            v = Value::ofStr(name.empty() ? "BYLAYER" : upper(name) == "BYLAYER" ? "BYLAYER" : name);
        } else if (k == "ltScale") {
            code = 48;
            v = Value::ofReal(r.ask("Specify new linetype scale <1.0000>: ", kNumber).number);
        } else if (k == "LWeight") {
            const Answer w = r.ask("Enter new lineweight <ByLayer>: ", kNumber | kEnter, {"ByLayer", "ByBlock", "Default"});
            code = 370;
            int n = -1;
            if (w.type == Answer::Number) n = static_cast<int>(std::lround(w.number * 100));
            else if (w.type == Answer::Keyword && w.keyword == std::string("ByBlock")) n = -2;
            else if (w.type == Answer::Keyword && w.keyword == std::string("Default")) n = -3;
            v = Value::ofInt(n);
        } else if (k == "Thickness") {
            code = 39;
            v = Value::ofReal(r.ask("Specify new thickness <0.0000>: ", kNumber).number);
        } else {
            if (!change) {
                host().print("Invalid option keyword.\n");
                throw Failed{};
            }
            const double z = r.ask("Specify new elevation <0.0000>: ", kNumber).number;
            modifyEach(d, chosen, [&](const Value& l) {
                return mapItems(l, [&](const Value& item) -> std::optional<Value> {
                    if (item.car().kind == Kind::Int && item.car().integer >= 10 && item.car().integer <= 18 &&
                        lisp::listLength(item.cdr()) == 3) {
                        const Value& p = item.cdr();
                        return Value::cons(item.car(), Value::point(p.car().number(), p.cdr().car().number(), z));
                    }
                    return std::nullopt;
                });
            }, false);
            continue;
        }
        modifyEach(d, chosen, [&](const Value& l) { return setGroup(l, code, v); }, false);
    }
}

void commandChprop(Run& r) {
    std::vector<Entity*> chosen = r.select();
    if (chosen.empty()) return;
    changeProperties(r, chosen, false);
}

void commandChange(Run& r) {
    std::vector<Entity*> chosen = r.select();
    if (chosen.empty()) return;
    const Answer a = r.ask("Specify change point or [Properties]: ", kPoint, {"Properties"});
    if (a.type == Answer::Point) {
        host().print("CHANGE changes properties here; a change point needs the drawing on a screen.\n");
        throw Failed{};
    }
    changeProperties(r, chosen, true);
}

// --- making entities

void commandLine(Run& r) {
    Drawing& d = r.drawing();
    std::vector<Point3> points;
    const Answer first = r.ask("Specify first point: ", kPoint | kEnter);
    if (first.type == Answer::Enter) return;
    points.push_back(first.point);
    bool closed = false;
    try {
        for (;;) {
            const bool canClose = points.size() >= 3;
            const Answer a = r.ask(canClose ? "Specify next point or [Close/Undo]: " : "Specify next point or [Undo]: ",
                                   kPoint | kEnter,
                                   canClose ? std::vector<const char*>{"Close", "Undo"} : std::vector<const char*>{"Undo"},
                                   false);
            if (a.type == Answer::Enter) break;
            if (a.type == Answer::Keyword && a.keyword == std::string("Undo")) {
                if (points.size() > 1) points.pop_back();
                else host().print("All segments already undone.\n");
                continue;
            }
            if (a.type == Answer::Keyword) {
                closed = true;
                break;
            }
            points.push_back(a.point);
        }
    } catch (const Cancelled&) {
        if (points.size() < 2) throw;  // Escape keeps the segments given
    }
    if (closed) points.push_back(points.front());
    for (size_t i = 1; i < points.size(); ++i) {
        lisp::ListBuilder b = newEntity(d, "LINE", "AcDbLine");
        b.push(pointPair(10, points[i - 1]));
        b.push(pointPair(11, points[i]));
        make(b);
    }
}

void makeCircle(Drawing& d, const Point3& c, double radius) {
    if (!(radius > 0)) {
        host().print("Value must be positive and nonzero.\n");
        throw Failed{};
    }
    lisp::ListBuilder b = newEntity(d, "CIRCLE", "AcDbCircle");
    b.push(pointPair(10, c));
    b.push(pair(40, Value::ofReal(radius)));
    make(b);
}

// The center of the circle through three points; nothing when they lie on a line.
std::optional<Point3> circumcenter(const Point3& a, const Point3& b, const Point3& c) {
    const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    if (std::fabs(d) < 1e-12) return std::nullopt;
    const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
    return Point3{(a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d,
                  (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d, a.z};
}

double lastRadius = 1.0;

void commandCircle(Run& r) {
    Drawing& d = r.drawing();
    const Answer a = r.ask("Specify center point for circle or [3P/2P]: ", kPoint, {"3P", "2P"});
    if (a.type == Answer::Keyword && a.keyword == std::string("2P")) {
        const Point3 p = r.point("Specify first end point of circle's diameter: ");
        const Point3 q = r.point("Specify second end point of circle's diameter: ");
        return makeCircle(d, Point3{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2}, distance(p, q) / 2);
    }
    if (a.type == Answer::Keyword) {
        const Point3 p = r.point("Specify first point on circle: ");
        const Point3 q = r.point("Specify second point on circle: ");
        const Point3 s = r.point("Specify third point on circle: ");
        auto c = circumcenter(p, q, s);
        if (!c) {
            host().print("Circle does not exist.\n");
            throw Failed{};
        }
        return makeCircle(d, *c, distance(*c, p));
    }
    const Answer rad = r.ask("Specify radius of circle or [Diameter] <" + fixed(lastRadius) + ">: ",
                             kNumber | kPoint | kEnter, {"Diameter"});
    double radius = lastRadius;
    if (rad.type == Answer::Number) radius = rad.number;
    else if (rad.type == Answer::Point) radius = distance(a.point, rad.point);
    else if (rad.type == Answer::Keyword) {
        const Answer dia = r.ask("Specify diameter of circle <" + fixed(2 * lastRadius) + ">: ", kNumber | kPoint | kEnter);
        radius = dia.type == Answer::Number  ? dia.number / 2
                 : dia.type == Answer::Point ? distance(a.point, dia.point) / 2
                                             : lastRadius;
    }
    makeCircle(d, a.point, radius);
    lastRadius = radius;
}

void makeArc(Drawing& d, const Point3& c, double radius, double start, double end) {
    if (!(radius > 0)) {
        host().print("Arc does not exist.\n");
        throw Failed{};
    }
    auto degrees = [](double rad) {
        double deg = rad * 180 / kPi;
        while (deg < 0) deg += 360;
        while (deg >= 360) deg -= 360;
        return deg;
    };
    lisp::ListBuilder b = newEntity(d, "ARC", "AcDbCircle");
    b.push(pointPair(10, c));
    b.push(pair(40, Value::ofReal(radius)));
    if (withMarkers(d)) b.push(pair(100, Value::ofStr("AcDbArc")));
    b.push(pair(50, Value::ofReal(degrees(start))));
    b.push(pair(51, Value::ofReal(degrees(end))));
    make(b);
}

void commandArc(Run& r) {
    Drawing& d = r.drawing();
    const Answer a = r.ask("Specify start point of arc or [Center]: ", kPoint, {"Center"});
    if (a.type == Answer::Keyword) {
        const Point3 c = r.point("Specify center point of arc: ");
        const Point3 s = r.point("Specify start point of arc: ");
        const Point3 e = r.point("Specify end point of arc: ");
        return makeArc(d, c, distance(c, s), angleOf(c, s), angleOf(c, e));
    }
    const Answer second = r.ask("Specify second point of arc or [Center/End]: ", kPoint, {"Center", "End"});
    if (second.type == Answer::Keyword && second.keyword == std::string("Center")) {
        const Point3 c = r.point("Specify center point of arc: ");
        const Point3 e = r.point("Specify end point of arc: ");
        return makeArc(d, c, distance(c, a.point), angleOf(c, a.point), angleOf(c, e));
    }
    if (second.type == Answer::Keyword) {
        const Point3 e = r.point("Specify end point of arc: ");
        const Point3 c = r.point("Specify center point of arc: ");
        return makeArc(d, c, distance(c, a.point), angleOf(c, a.point), angleOf(c, e));
    }
    const Point3 e = r.point("Specify end point of arc: ");
    auto c = circumcenter(a.point, second.point, e);
    if (!c) {
        host().print("Arc does not exist.\n");
        throw Failed{};
    }
    // Counterclockwise from start to end when the second point lies on that way round.
    const double cross = (second.point.x - a.point.x) * (e.y - a.point.y) - (second.point.y - a.point.y) * (e.x - a.point.x);
    const double sa = angleOf(*c, a.point), ea = angleOf(*c, e);
    if (cross > 0) makeArc(d, *c, distance(*c, a.point), sa, ea);
    else makeArc(d, *c, distance(*c, a.point), ea, sa);
}

void commandPoint(Run& r) {
    Drawing& d = r.drawing();
    note("Current point modes:  PDMODE=0  PDSIZE=0.0000\n");
    const Point3 p = r.point("Specify a point: ");
    lisp::ListBuilder b = newEntity(d, "POINT", "AcDbPoint");
    b.push(pointPair(10, p));
    make(b);
}

void commandText(Run& r) {
    Drawing& d = r.drawing();
    const std::string style = textVariable("TEXTSTYLE", "STANDARD");
    double height = realVariable("TEXTSIZE", 2.5);
    note("Current text style:  \"" + style + "\"  Text height:  " + fixed(height) + "  Annotative:  No  Justify:  Left\n");
    const Point3 at = r.ask("Specify start point of text: ", kPoint).point;
    const Answer h = r.ask("Specify height <" + fixed(height) + ">: ", kNumber | kPoint | kEnter);
    if (h.type == Answer::Number) height = h.number;
    else if (h.type == Answer::Point) height = distance(at, h.point);
    if (!(height > 0)) {
        host().print("Value must be positive and nonzero.\n");
        throw Failed{};
    }
    const Answer rot = r.ask("Specify rotation angle of text <0>: ", kNumber | kPoint | kEnter);
    double angle = 0;
    if (rot.type == Answer::Number) angle = rot.number;
    else if (rot.type == Answer::Point) angle = angleOf(at, rot.point) * 180 / kPi;
    const Answer t = r.ask("Enter text: ", kText | kLine);
    if (t.text.empty()) return;
    if (t.text.size() > 255) {
        host().print("The text is longer than 255 bytes.\n");
        throw Failed{};
    }
    lisp::ListBuilder b = newEntity(d, "TEXT", "AcDbText");
    b.push(pointPair(10, at));
    b.push(pair(40, Value::ofReal(height)));
    b.push(pair(1, Value::ofStr(t.text)));
    if (angle != 0) b.push(pair(50, Value::ofReal(angle)));
    if (withMarkers(d)) b.push(pair(100, Value::ofStr("AcDbText")));
    make(b);
    setVariable("TEXTSIZE", Value::ofReal(height));
}

void commandPline(Run& r) {
    Drawing& d = r.drawing();
    std::vector<Point3> points;
    points.push_back(r.point("Specify start point: "));
    double width = realVariable("PLINEWID", 0);
    note("Current line-width is " + fixed(width) + "\n");
    bool closed = false;
    try {
        for (;;) {
            const bool canClose = points.size() >= 3;
            const Answer a = r.ask(canClose ? "Specify next point or [Close/Undo/Width]: " : "Specify next point or [Undo/Width]: ",
                                   kPoint | kEnter,
                                   canClose ? std::vector<const char*>{"Close", "Undo", "Width"}
                                            : std::vector<const char*>{"Undo", "Width"},
                                   false);
            if (a.type == Answer::Enter) break;
            if (a.type == Answer::Point) {
                points.push_back(a.point);
            } else if (a.keyword == std::string("Undo")) {
                if (points.size() > 1) points.pop_back();
            } else if (a.keyword == std::string("Close")) {
                closed = true;
                break;
            } else {
                const Answer w = r.ask("Specify starting width <" + fixed(width) + ">: ", kNumber | kEnter);
                if (w.type == Answer::Number) width = w.number;
                const Answer e = r.ask("Specify ending width <" + fixed(width) + ">: ", kNumber | kEnter);
                if (e.type == Answer::Number && e.number != width) {
                    host().print("This host draws polylines of one width; the starting width is kept.\n");
                }
            }
        }
    } catch (const Cancelled&) {
        if (points.size() < 2) throw;  // Escape keeps the segments given
    }
    if (points.size() < 2) return;
    if (withMarkers(d)) {
        lisp::ListBuilder b = newEntity(d, "LWPOLYLINE", "AcDbPolyline");
        b.push(pair(90, Value::ofInt(static_cast<int32_t>(points.size()))));
        b.push(pair(70, Value::ofInt(closed ? 1 : 0)));
        if (width != 0) b.push(pair(43, Value::ofReal(width)));
        if (points.front().z != 0) b.push(pair(38, Value::ofReal(points.front().z)));
        for (const Point3& p : points) b.push(Value::cons(Value::ofInt(10), Value::ofList({Value::ofReal(p.x), Value::ofReal(p.y)})));
        make(b);
        return;
    }
    // A release-12 drawing has no light polylines: a POLYLINE, its vertices and the end marker.
    lisp::ListBuilder head = newEntity(d, "POLYLINE", nullptr);
    head.push(pair(66, Value::ofInt(1)));
    head.push(pointPair(10, Point3{0, 0, points.front().z}));
    head.push(pair(70, Value::ofInt(closed ? 1 : 0)));
    if (width != 0) {
        head.push(pair(40, Value::ofReal(width)));
        head.push(pair(41, Value::ofReal(width)));
    }
    make(head);
    const std::string layer = currentLayer(d);
    for (const Point3& p : points) {
        lisp::ListBuilder v;
        v.push(pair(0, Value::ofStr("VERTEX")));
        v.push(pair(8, Value::ofStr(layer)));
        v.push(pointPair(10, p));
        make(v);
    }
    lisp::ListBuilder end;
    end.push(pair(0, Value::ofStr("SEQEND")));
    end.push(pair(8, Value::ofStr(layer)));
    make(end);
}

// The block definitions of the drawing's file, by name.
std::optional<std::string> blockNamed(Drawing& d, const std::string& name) {
    for (const std::vector<Group>& rec : dxf::tableRecords(d, "BLOCK")) {
        for (const Group& g : rec) {
            const std::string* s = g.code == 2 ? std::get_if<std::string>(&g.value) : nullptr;
            if (s && d.foldName(*s) == d.foldName(name) && (*s)[0] != '*') return *s;
        }
    }
    return std::nullopt;
}

void commandInsert(Run& r) {
    Drawing& d = r.drawing();
    const std::string name = trim(r.ask("Enter block name or [?]: ", kText).text);
    auto block = blockNamed(d, name);
    if (!block) {
        host().print("Block \"" + name + "\" not found.\n");
        throw Failed{};
    }
    const Point3 at = r.ask("Specify insertion point or [Scale/X/Y/Z/Rotate]: ", kPoint).point;
    const Answer xs = r.ask("Enter X scale factor, specify opposite corner, or [Corner/XYZ] <1>: ", kNumber | kEnter);
    const double x = xs.type == Answer::Number ? xs.number : 1;
    const Answer ys = r.ask("Enter Y scale factor <use X scale factor>: ", kNumber | kEnter);
    const double y = ys.type == Answer::Number ? ys.number : x;
    const Answer rot = r.ask("Specify rotation angle <0>: ", kNumber | kPoint | kEnter);
    double angle = 0;
    if (rot.type == Answer::Number) angle = rot.number;
    else if (rot.type == Answer::Point) angle = angleOf(at, rot.point) * 180 / kPi;
    if (x == 0 || y == 0) {
        host().print("Value must be nonzero.\n");
        throw Failed{};
    }
    lisp::ListBuilder b = newEntity(d, "INSERT", "AcDbBlockReference");
    b.push(pair(2, Value::ofStr(*block)));
    b.push(pointPair(10, at));
    if (x != 1) b.push(pair(41, Value::ofReal(x)));
    if (y != 1) b.push(pair(42, Value::ofReal(y)));
    if (x != 1 || y != 1) b.push(pair(43, Value::ofReal(x)));
    if (angle != 0) b.push(pair(50, Value::ofReal(angle)));
    make(b);
}

// --- the display, which this host does not have: the answers are taken and nothing changes

void commandZoom(Run& r) {
    const Answer a = r.ask("Specify corner of window, enter a scale factor (nX or nXP), or\n"
                           "[All/Center/Dynamic/Extents/Previous/Scale/Window/Object] <real time>: ",
                           kPoint | kNumber | kEnter | kText,
                           {"All", "Center", "Dynamic", "Extents", "Previous", "Scale", "Window", "Object"});
    const std::string t = upper(trim(a.text));
    static const std::vector<const char*> kOptions = {"All", "Center", "Dynamic", "Extents", "Previous", "Scale", "Window", "Object"};
    const char* k = matchKeyword(t, kOptions);
    Point3 p;
    if (t.empty() || (!k && (t.back() == 'X' || t.back() == 'P'))) return;
    if (k == nullptr) {
        double n;
        if (parseReal(t, &n)) return;
        if (!parsePoint(t, Point3{}, &p)) {
            host().print("Point or option keyword required.\n");
            throw Failed{};
        }
        r.point("Specify opposite corner: ");
        return;
    }
    const std::string key = k;
    if (key == "Window") {
        r.point("Specify first corner: ");
        r.point("Specify opposite corner: ");
    } else if (key == "Center") {
        r.point("Specify center point: ");
        r.ask("Enter magnification or height <1.0000>: ", kText);
    } else if (key == "Scale") {
        r.ask("Enter a scale factor (nX or nXP): ", kText);
    } else if (key == "Object") {
        r.select();
    }
}

void commandNothing(Run&) {}

// --- the table

using CommandFn = void (*)(Run&);
struct HostCommand {
    const char* name;
    CommandFn fn;
    bool step;  // one step of the undo log (UNDO and U are none)
};

const HostCommand kCommands[] = {
    {"UNDO", commandUndo, false},       {"U", commandU, false},           {"LAYER", commandLayer, true},
    {"ERASE", commandErase, true},      {"MOVE", commandMove, true},      {"COPY", commandCopy, true},
    {"CHPROP", commandChprop, true},    {"CHANGE", commandChange, true},  {"LINE", commandLine, true},
    {"CIRCLE", commandCircle, true},    {"ARC", commandArc, true},        {"POINT", commandPoint, true},
    {"TEXT", commandText, true},        {"PLINE", commandPline, true},    {"INSERT", commandInsert, true},
    {"ZOOM", commandZoom, true},        {"REDRAW", commandNothing, true}, {"REGEN", commandNothing, true},
    {"REGENALL", commandNothing, true},
};

// A command's name as typed: _NAME, .NAME and -NAME (the command-line form of a dialog's
// command) name the command itself; DTEXT is TEXT.
const HostCommand* findHostCommand(const std::string& typed) {
    std::string name = upper(trim(typed));
    const size_t skip = name.find_first_not_of("._-");
    name = skip == std::string::npos ? std::string() : name.substr(skip);
    if (name == "DTEXT") name = "TEXT";
    for (const HostCommand& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

enum class Ran { Done, Cancelled, Failed, Waiting };

Ran runHost(const HostCommand& c, Input& in) {
    if (!host().hasDrawing()) host().current();
    Drawing& d = host().current();
    Run r(in, d);
    if (c.step) d.undo().beginStep(c.name);
    Ran ran = Ran::Done;
    try {
        c.fn(r);
    } catch (const Cancelled&) {
        ran = Ran::Cancelled;
    } catch (const Failed&) {
        ran = Ran::Failed;
    } catch (const Waiting&) {
        ran = Ran::Waiting;
    } catch (...) {
        if (c.step) d.undo().endStep(true);
        throw;
    }
    // A command that waits has changed nothing yet: it runs again from its start with more
    // answers. One cancelled or refused is a step only where it changed something.
    if (c.step) d.undo().endStep(ran == Ran::Done);
    return ran;
}

// The command LISP's command left waiting: its answers so far, and how much of what its runs
// printed has been shown.
struct WaitingCommand {
    bool active = false;
    std::vector<Value> args;
    size_t shown = 0;
    bool echo = true;
};

WaitingCommand& waiting() {
    static WaitingCommand w;
    return w;
}

// The program's own commands, by their names in capitals.
std::map<std::string, std::function<void()>>& programCommands() {
    static std::map<std::string, std::function<void()>> commands;
    return commands;
}

// A command that reads its prompts through readInput (a module's command of the stack, one of
// the program's), with its answers from LISP's command as texts: an entity name as its handle,
// a point as x,y,z. Running out of answers cancels it. step: the command is one step of the
// undo log (the program's own make theirs as they do when typed).
Ran runWithAnswers(const std::function<void()>& run, const std::string& name, const std::vector<Value>& args,
                   size_t& at, bool echo, bool step) {
    auto answers = std::make_shared<std::deque<std::string>>();
    for (; at < args.size(); ++at) {
        const Value& v = args[at];
        if (v.kind == Kind::EName) {
            Drawing* d = host().hasDrawing() ? &host().current() : nullptr;
            Entity* e = d ? d->entity(v.name) : nullptr;
            answers->push_back(e ? khost::text::handleText(e->handle) : std::string("0"));
        } else {
            answers->push_back(v.isNil() ? std::string() : shown(v));
        }
    }
    auto cancelled = std::make_shared<bool>(false);
    detail::InputSource outer = detail::swapInputSource(
        [answers, cancelled, echo](const std::string&) -> std::optional<std::string> {
            if (answers->empty()) {
                *cancelled = true;
                return std::nullopt;
            }
            std::string a = answers->front();
            answers->pop_front();
            if (echo && host().promptsShown()) host().print(a + "\n");
            return a;
        });
    const bool prompts = host().promptsShown();
    if (!echo) host().setPromptsShown(false);
    UndoLog* log = step && host().hasDrawing() ? &host().current().undo() : nullptr;
    if (log) log->beginStep(name);
    try {
        run();
    } catch (...) {
        detail::swapInputSource(std::move(outer));
        host().setPromptsShown(prompts);
        throw;
    }
    // A command cancelled is a step only where it changed something.
    if (log && host().hasDrawing() && log == &host().current().undo()) log->endStep(!*cancelled);
    detail::swapInputSource(std::move(outer));
    host().setPromptsShown(prompts);
    return *cancelled ? Ran::Cancelled : Ran::Done;
}

// Runs the commands of a list of answers, each command's name first. finishing: running out of
// answers cancels the command (Escape) instead of leaving it waiting.
Host::CommandOutcome runArgs(const std::vector<Value>& args, bool echo, bool mayWait, bool finishing) {
    struct Quiet {
        bool before = quietNotes;
        explicit Quiet(bool on) { quietNotes = on; }
        ~Quiet() { quietNotes = before; }
    } quiet(!echo);
    size_t at = 0;
    while (at < args.size()) {
        const Value& nameValue = args[at];
        const std::string name = nameValue.kind == Kind::Str ? trim(nameValue.text()) : lisp::princ(nameValue);
        if (name.empty()) {  // an empty answer at the Command: prompt repeats nothing here
            ++at;
            continue;
        }
        ++at;
        const size_t skip = name.find_first_not_of("._");
        const std::string bare = skip == std::string::npos ? name : name.substr(skip);
        if (echo) host().print(name + "\n");
        if (auto sc = detail::findStackCommand(bare)) {
            const auto run = [&sc] { detail::runCommandFunction(sc->function, sc->module); };
            if (runWithAnswers(run, khost::text::foldName(bare, detail::currentIsDbcs()), args, at, echo, true) ==
                Ran::Cancelled) {
                host().print("*Cancel*\n");
                return Host::CommandOutcome::Cancelled;
            }
            continue;
        }
        const auto program = programCommands().find(upper(bare));
        if (program != programCommands().end()) {
            const std::function<void()> run = program->second;  // the command may change the table
            if (runWithAnswers(run, upper(bare), args, at, echo, false) == Ran::Cancelled) {
                host().print("*Cancel*\n");
                return Host::CommandOutcome::Cancelled;
            }
            continue;
        }
        const HostCommand* c = findHostCommand(name);
        if (!c) {
            host().print("Unknown command \"" + upper(bare) + "\".  Type HELP for help.\n");
            return Host::CommandOutcome::Unknown;
        }
        ArgsInput in(args, at, echo, finishing || !mayWait);
        const Ran ran = runHost(*c, in);
        if (ran == Ran::Waiting) return Host::CommandOutcome::Pending;
        if (ran != Ran::Done) {
            host().print("*Cancel*\n");
            return Host::CommandOutcome::Cancelled;
        }
        at = in.at();
    }
    return Host::CommandOutcome::Done;
}

bool holdsPause(const std::vector<Value>& args) {
    for (const Value& v : args)
        if (v.kind == Kind::Str && v.text() == "\\") return true;
    return false;
}

// Runs the waiting command's answers so far again from its start, showing only what the runs
// before did not show. Answers that pause for the user run once, shown as they come, and are
// not left waiting.
Host::CommandOutcome rerun(bool finishing) {
    WaitingCommand& w = waiting();
    if (holdsPause(w.args)) {
        WaitingCommand mine = std::move(w);
        w = WaitingCommand{};
        return runArgs(mine.args, mine.echo, false, true);
    }
    std::string printed;
    Host::CommandOutcome outcome;
    {
        HeldOutput held;
        try {
            outcome = runArgs(w.args, w.echo, true, finishing);
        } catch (...) {
            printed = held.take();
            w = WaitingCommand{};
            throw;
        }
        printed = held.take();
    }
    if (printed.size() > w.shown) host().print(printed.substr(w.shown));
    if (outcome == Host::CommandOutcome::Pending) {
        w.shown = printed.size();
    } else {
        w = WaitingCommand{};
    }
    return outcome;
}

}  // namespace

bool Host::isHostCommand(const std::string& name) const { return findHostCommand(name) != nullptr; }

void Host::setProgramCommand(const std::string& name, std::function<void()> run) {
    if (run) programCommands()[upper(name)] = std::move(run);
    else programCommands().erase(upper(name));
}

bool Host::runHostCommand(const std::string& name, const std::string& rest) {
    return detail::runHostCommandTyped(name, rest);
}

Host::CommandOutcome Host::commandFromLisp(const std::vector<lisp::Value>& args, bool echo, bool mayWait) {
    WaitingCommand& w = waiting();
    if (args.empty()) {
        if (w.active) {
            rerun(true);
            return CommandOutcome::Cancelled;
        }
        return CommandOutcome::Done;
    }
    if (!w.active) {
        w.args.clear();
        w.shown = 0;
    }
    w.args.insert(w.args.end(), args.begin(), args.end());
    w.active = true;
    w.echo = echo;
    return rerun(!mayWait);
}

bool Host::commandPending() const { return waiting().active; }

void Host::endPendingCommand() {
    if (waiting().active) rerun(true);
}

void Host::setVariableAccess(VariableAccess access) { variableAccess() = std::move(access); }

namespace detail {

bool runHostCommandTyped(const std::string& name, const std::string& rest) {
    const HostCommand* c = findHostCommand(name);
    if (!c) return false;
    TypedInput in(rest);
    const Ran ran = runHost(*c, in);
    if (ran == Ran::Failed) host().answerRefused();
    return true;
}

void resetHostCommands() {
    waiting() = WaitingCommand{};
    Run::previous().clear();
    lastRadius = 1.0;
}

}  // namespace detail
}  // namespace khost
