// A small module the host loads from its file in tests. It records what the host does to it in
// a log that tests read through probe_log(), defines a few LISP functions that show the host's
// argument chains and result operations, and adds one command.
//
// Built in variants: PROBE_API_MAJOR (the interface generation it answers), PROBE_LOCKED (it
// never unlocks itself), PROBE_INIT_REPLY (its reply to message 1), PROBE_NO_PTP (it lacks one
// of the three exports), PROBE_SETLIST (it also defines PROP-SETLIST, which releases the host's
// argument chain, for the program's import of a sheet through a faulty module).
#include "khost/ads.h"
#include "khost/rx.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef PROBE_API_MAJOR
#define PROBE_API_MAJOR ACRX_API_VERSION_MAJOR
#endif
#ifndef PROBE_INIT_REPLY
#define PROBE_INIT_REPLY 0
#endif

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string log;
const resbuf* lastArgs = nullptr;

void note(const std::string& line) { log += line + "\n"; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The first word of the first entity's name: which drawing is current.
int currentDrawing() {
    ads_name e;
    if (acdbEntNext(nullptr, e) != RTNORM) return -1;
    return e[0];
}

// The shapes of an argument chain, one word per record.
std::string shapes(const resbuf* rb) {
    std::string out;
    for (; rb; rb = rb->rbnext) {
        if (!out.empty()) out += " ";
        switch (rb->restype) {
        case RTSHORT: out += format("SHORT:%d", rb->resval.rint); break;
        case RTLONG: out += format("LONG:%d", static_cast<int>(rb->resval.rlong)); break;
        case RTREAL: out += format("REAL:%g", rb->resval.rreal); break;
        case RTSTR: out += format("STR:%s", rb->resval.rstring); break;
        case RTPOINT: out += format("POINT:%g,%g", rb->resval.rpoint[X], rb->resval.rpoint[Y]); break;
        case RT3DPOINT:
            out += format("3DPOINT:%g,%g,%g", rb->resval.rpoint[X], rb->resval.rpoint[Y],
                          rb->resval.rpoint[Z]);
            break;
        case RTENAME:
            out += format("ENAME:%d,%d", static_cast<int>(rb->resval.rlname[0]),
                          static_cast<int>(rb->resval.rlname[1]));
            break;
        case RTPICKS: out += format("PICKS:%d", static_cast<int>(rb->resval.rlname[1])); break;
        case RTLB: out += "LB"; break;
        case RTLE: out += "LE"; break;
        case RTDOTE: out += "DOTE"; break;
        case RTNIL: out += "NIL"; break;
        case RTT: out += "T"; break;
        default: out += format("?%d", rb->restype); break;
        }
    }
    return out;
}

const char* firstText() {
    const resbuf* a = acedGetArgs();
    return a && a->restype == RTSTR ? a->resval.rstring : "";
}

// PROBE-ARGS: the shapes of its arguments as a text.
int probeArgs() {
    lastArgs = acedGetArgs();
    std::string s = shapes(lastArgs);
    return acedRetStr(s.c_str());
}

// PROBE-RET kind: hands back a result of that kind.
int probeRet() {
    std::string kind = firstText();
    if (kind == "str") return acedRetStr("text");
    if (kind == "int") return acedRetInt(70000);
    if (kind == "real") return acedRetReal(2.5);
    if (kind == "point") {
        ads_point p = {1, 2, 3};
        return acedRetPoint(p);
    }
    if (kind == "name" || kind == "picks") {
        ads_name n = {7, 9};
        return acedRetName(n, kind == "name" ? RTENAME : RTPICKS);
    }
    if (kind == "badname") {
        ads_name n = {7, 9};
        return acedRetName(n, RTSTR);
    }
    if (kind == "list") {
        resbuf* l = acutBuildList(RTLB, RTSTR, "a", RTSHORT, 1, RTLE, RTREAL, 2.5, RTLB, RTSTR, "k",
                                  RTDOTE, RTSTR, "v", RTLE, RTT, RTNIL, 0);
        int st = acedRetList(l);
        acutRelRb(l);  // the host copied it
        return st;
    }
    if (kind == "nil") return acedRetNil();
    if (kind == "t") return acedRetT();
    if (kind == "void") return acedRetVoid();
    if (kind == "twice") {
        acedRetStr("first");
        return acedRetInt(2);
    }
    if (kind == "none") return RTNORM;  // no result operation at all
    return RTERROR;
}

// PROBE-LEAK: takes a record from the host and forgets it.
int probeLeak() {
    resbuf* rb = acutNewRb(RTSHORT);
    (void)rb;
    return acedRetT();
}

// PROBE-CODE: the function code the host gives.
int probeCode() { return acedRetInt(acedGetFunCode()); }

// PROBE-FREEARGS: releases the argument chain, which is the host's.
int probeFreeArgs() {
    int st = acutRelRb(acedGetArgs());
    return acedRetInt(st);
}

// PROBE-ECHO: hands back its arguments as a list, chain for chain.
int probeEcho() { return acedRetList(acedGetArgs()); }

int probeUndef();

// PROBE-DIRECT: registered for direct calls, so the host calls it without message 5.
int probeDirect() { return acedRetStr("direct"); }
const int directCode = 5;
#ifdef PROBE_SETLIST
const int setListCode = 100;  // beyond the functions below
#endif

int probeCommand() {
    note(format("command code=%d args=%s", acedGetFunCode(), acedGetArgs() ? "some" : "none"));
    return RTNORM;
}

using Handler = int (*)();
struct Function {
    const char* name;
    Handler handler;
};
const Function functions[] = {
    {"PROBE-ARGS", probeArgs}, {"PROBE-RET", probeRet},           {"probe-leak", probeLeak},
    {"PROBE-CODE", probeCode}, {"PROBE-FREEARGS", probeFreeArgs},
    {"PROBE-DIRECT", nullptr},  // code 5: defined with its registered function below
    {"PROBE-ECHO", probeEcho},  {"PROBE-UNDEF", probeUndef},
};
const int functionCount = sizeof functions / sizeof functions[0];

// PROBE-UNDEF name: takes back the definition of one of the functions above.
int probeUndef() {
    const std::string name = firstText();
    for (int i = 0; i < functionCount; ++i)
        if (name == functions[i].name) return acedRetInt(acedUndef(functions[i].name, static_cast<short>(i)));
    return acedRetNil();
}

AcRxObject* lookUp(const char* key) {
    AcRxDictionary* reg = acrxSysRegistry();
    return reg ? reg->at(key) : nullptr;
}

void initApp(void* pkt) {
    note(format("init pkt=%p", pkt));
    auto* linker = static_cast<AcRxDynamicLinker*>(lookUp("DynamicLinker"));
#ifndef PROBE_LOCKED
    if (linker) linker->unlockApplication(pkt);
#endif
    if (linker) linker->registerAppMDIAware(pkt);
    if (auto* stack = static_cast<AcEdCommandStack*>(lookUp("ACAD_REGISTERED_COMMANDS")))
        note(format("addCommand=%d", stack->addCommand("PROBE", "PROBECMD", "PROBELOCAL", 0,
                                                       probeCommand, nullptr, -1, nullptr, nullptr)));
}

void loadDrawing() {
    note(format("load-dwg drawing=%d", currentDrawing()));
    for (int i = 0; i < functionCount; ++i)
        if (functions[i].handler && acedDefun(functions[i].name, static_cast<short>(i)) != RTNORM)
            note(format("defun %s refused", functions[i].name));
    if (acedDefun("PROBE-DIRECT", directCode) != RTNORM || acedRegFunc(probeDirect, directCode) != RTNORM)
        note("regfunc refused");
#ifdef PROBE_SETLIST
    if (acedDefun("PROP-SETLIST", setListCode) != RTNORM) note("defun PROP-SETLIST refused");
#endif
}

void invoke() {
    int code = acedGetFunCode();
    note(format("invoke code=%d", code));
#ifdef PROBE_SETLIST
    if (code == setListCode && probeFreeArgs() != RTNORM) acedRetNil();
#endif
    if (code < 0 || code >= functionCount || !functions[code].handler) return;
    if (functions[code].handler() != RTNORM) acedRetNil();
}

}  // namespace

PROBE_EXPORT int32_t acrxEntryPoint(int32_t msg, void* pkt) {
    switch (msg) {
    case AcRx::kInitAppMsg: initApp(pkt); return PROBE_INIT_REPLY;
    case AcRx::kUnloadAppMsg: {
        note(format("unload-app pkt=%p", pkt));
        if (auto* stack = static_cast<AcEdCommandStack*>(lookUp("ACAD_REGISTERED_COMMANDS")))
            stack->removeGroup("PROBE");
        break;
    }
    case AcRx::kLoadDwgMsg: loadDrawing(); break;
    case AcRx::kUnloadDwgMsg: note(format("unload-dwg drawing=%d", currentDrawing())); break;
    case AcRx::kInvkSubrMsg: invoke(); break;
    default: note(format("message %d", static_cast<int>(msg))); break;
    }
    return AcRx::kRetOK;
}

PROBE_EXPORT int32_t acrxGetApiVersion(int32_t hostVersion) {
    log.clear();  // the host's first call of a load
    note(format("version host=%x", static_cast<unsigned>(hostVersion)));
    return (PROBE_API_MAJOR << 16) | ACRX_API_VERSION_MINOR;
}

#ifndef PROBE_NO_PTP
PROBE_EXPORT void _SetacrxPtp(void) { note("ptp"); }
#endif

// For tests, found through the loader by name.
PROBE_EXPORT const char* probe_log(void) { return log.c_str(); }
PROBE_EXPORT const resbuf* probe_lastArgs(void) { return lastArgs; }
