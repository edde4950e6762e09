// The host's ADS interface as a loaded module sees it: result buffers, status and type codes,
// and every host operation that a module calls. C linkage, so that a module finds the operations
// by name in the host's library exactly as it would in the CAD program's.
#ifndef KHOST_ADS_H
#define KHOST_ADS_H

#include <limits.h>
#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#if defined(KHOST_BUILDING)
#define KHOST_API __declspec(dllexport)
#else
#define KHOST_API __declspec(dllimport)
#endif
#else
// Window handles are opaque to modules; the host hands out one for its main window.
typedef struct HWND__* HWND;
#define KHOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef double ads_real;
typedef ads_real ads_point[3];
typedef int32_t ads_name[2];        // two 32-bit words; they identify, they do not point
typedef ads_real* ads_pointp;
typedef int32_t* ads_namep;

// Indexes into an ads_point.
enum { X = 0, Y = 1, Z = 2 };

// Status codes.
#define RTNORM 5100
#define RTERROR (-5001)
#define RTCAN (-5002)     // the user cancelled an input (end of input)
#define RTREJ (-5003)     // the host refused the request
#define RTKWORD (-5005)

// Result type codes.
#define RTNONE 5000
#define RTREAL 5001
#define RTPOINT 5002
#define RTSHORT 5003
#define RTANG 5004
#define RTSTR 5005
#define RTENAME 5006
#define RTPICKS 5007
#define RTORINT 5008
#define RT3DPOINT 5009
#define RTLONG 5010
#define RTVOID 5014
#define RTLB 5016
#define RTLE 5017
#define RTDOTE 5018
#define RTNIL 5019
#define RTDXF0 5020
#define RTT 5021
#define RTRESBUF 5023

struct ads_binary {
    short clen;
    char* buf;
};

union ads_u_val {
    ads_real rreal;
    ads_real rpoint[3];
    short rint;
    char* rstring;
    int32_t rlname[2];
    int32_t rlong;
    struct ads_binary rbinary;
};

// One record of a result-buffer chain.
struct resbuf {
    struct resbuf* rbnext;
    short restype;
    union ads_u_val resval;
};

// The sizes a module and its host agree on, on Linux and on 32-bit Windows alike.
#if defined(__cplusplus)
#define KHOST_SIZE_CHECK(cond, what) static_assert(cond, what)
#else
#define KHOST_SIZE_CHECK(cond, what) _Static_assert(cond, what)
#endif
KHOST_SIZE_CHECK(sizeof(ads_name) == 8 && sizeof(((union ads_u_val*)0)->rlname[0]) == 4,
                 "an entity name is two 32-bit words");
KHOST_SIZE_CHECK(sizeof(((union ads_u_val*)0)->rlong) == 4, "an RTLONG value is 32 bits");
KHOST_SIZE_CHECK(sizeof(ads_point) == 3 * 8 && sizeof(ads_real) == 8, "a point is three doubles");
KHOST_SIZE_CHECK(sizeof(((union ads_u_val*)0)->rint) == 2 && sizeof(((struct resbuf*)0)->restype) == 2,
                 "type codes and RTSHORT values are 16 bits");
KHOST_SIZE_CHECK(CHAR_BIT == 8 && sizeof(*((union ads_u_val*)0)->rstring) == 1,
                 "texts are 8-bit characters");
#undef KHOST_SIZE_CHECK

// The status a command handler or a registered function returns.
typedef int (*AcEdFunctionPtr)(void);

// Arguments and results of LISP calls.
KHOST_API struct resbuf* acedGetArgs(void);
KHOST_API int acedGetFunCode(void);
KHOST_API int acedRetStr(const char* s);
KHOST_API int acedRetInt(int i);
KHOST_API int acedRetReal(ads_real r);
KHOST_API int acedRetPoint(const ads_point p);
KHOST_API int acedRetName(const ads_name n, int type);
KHOST_API int acedRetList(const struct resbuf* rb);
KHOST_API int acedRetNil(void);
KHOST_API int acedRetT(void);
KHOST_API int acedRetVoid(void);

// LISP function definitions of the current drawing.
KHOST_API int acedDefun(const char* name, short funcNumber);
KHOST_API int acedUndef(const char* name, short funcNumber);
KHOST_API int acedRegFunc(AcEdFunctionPtr fhdl, int funcNumber);

// The result-buffer allocator.
KHOST_API struct resbuf* acutBuildList(int rtype, ...);
KHOST_API struct resbuf* acutNewRb(int v);
KHOST_API int acutRelRb(struct resbuf* rb);

// Entity data.
KHOST_API struct resbuf* acdbEntGet(const ads_name ent);
KHOST_API struct resbuf* acdbEntGetX(const ads_name ent, const struct resbuf* apps);
KHOST_API int acdbEntMod(const struct resbuf* ent);
KHOST_API int acdbRegApp(const char* appname);
KHOST_API int acdbEntMake(const struct resbuf* ent);
KHOST_API int acdbEntDel(const ads_name ent);
KHOST_API int acdbEntNext(const ads_name ent, ads_name result);  // ent null: the first entity
KHOST_API int acdbEntLast(ads_name result);
KHOST_API int acdbHandEnt(const char* handle, ads_name entres);

// Selection.
KHOST_API int acedSSGet(const char* str, const void* pt1, const void* pt2,
                        const struct resbuf* filter, ads_name ss);
KHOST_API int acedSSLength(const ads_name ss, int32_t* len);
KHOST_API int acedSSName(const ads_name ss, int32_t i, ads_name entres);
KHOST_API int acedSSFree(const ads_name ss);
KHOST_API int acedSSAdd(const ads_name ename, const ads_name sname, ads_name result);
KHOST_API int acedSSDel(const ads_name ename, const ads_name ss);   // RTERROR: not a member
KHOST_API int acedSSMemb(const ads_name ename, const ads_name ss);  // RTNORM: a member
KHOST_API int acedEntSel(const char* prompt, ads_name ent, ads_point pt);

// The command line.
KHOST_API int acutPrintf(const char* format, ...);
KHOST_API int acedPrompt(const char* text);

// The main window, owner of dialogs.
KHOST_API HWND adsw_acadMainWnd(void);

#ifdef __cplusplus
}
#endif

#endif
