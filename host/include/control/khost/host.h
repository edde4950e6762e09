// The host's control interface, for the program and the tests: drawings and their entities, the
// allocator's ledger, faults on demand, module loading and the message sequence, LISP calls of
// module functions, commands, and the command line. Modules never include this header.
#ifndef KHOST_HOST_H
#define KHOST_HOST_H

#include "khost/ads.h"
#include "khost/autolisp.h"
#include "khost/rx.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace khost {

// ---------------------------------------------------------------------------------------------
// Entity data

struct Point3 {
    double x = 0, y = 0, z = 0;
};

// A reference to another object of the drawing by its handle (groups 320-369, 390-399, 480-481,
// and -1/-2 in entget). entget shows it as an entity name.
struct HandleRef {
    uint64_t handle = 0;
};

// One group of definition data or extended data. The code and dims sit before the value so that
// a group takes 48 bytes on 64-bit targets; the constructor keeps the order {code, value, dims}.
struct Group {
    using Value =
        std::variant<std::monostate, std::string, double, Point3, int16_t, int32_t, int64_t, HandleRef>;

    Group() = default;
    Group(int16_t c, Value v, uint8_t d = 3) : code(c), dims(d), value(std::move(v)) {}

    int16_t code = 0;
    uint8_t dims = 3;  // a point read from a file without a z stays two-dimensional when written
    // How the file wrote the group's reals, kept by the drawing-file layer in room the group has
    // anyway, so that a save writes an unchanged value as it was read. It holds a check of the
    // value it was kept for: other code changes the value as it likes and leaves this alone.
    uint8_t fileForm[5] = {};
    Value value;
};
static_assert(sizeof(void*) != 8 || sizeof(Group) <= 48, "a group packs into 48 bytes");

// The extended data of one application: the items behind its 1001 group, in order.
struct XData {
    std::string app;
    std::vector<Group> items;
};

struct Entity {
    uint32_t id = 0;           // second word of its entity name
    bool erased = false;
    uint64_t handle = 0;       // group 5
    std::string type;          // group 0, upper case
    std::vector<Group> data;   // the definition groups after 0 and 5, in order (8 is the layer)
    std::vector<XData> xdata;  // per application, in order

    std::string layer() const;  // group 8, "0" when absent
    // Bytes of extended data as the 16,383-byte limit counts them: every item its group code
    // (2 bytes) and its value (a text its bytes without terminator, binary data of 1004 its bytes
    // rather than their hex digits, a real 8, a point 24, a 16-bit integer 2, a 32-bit one 4),
    // and every application its name as one more such item (1001). acdbEntMod and acdbEntMake
    // refuse data that would count more than 16,383.
    size_t xdataSize() const;
};

class Drawing;

// What one step of work changed in a drawing, kept so that it can be taken back: for each entity
// the state it had before the step (its definition groups, its extended data, erased or not),
// each part copied the first time the step changes it; entities made; layers added or changed;
// applications registered. Defined with the undo log.
struct UndoRecord;

// A drawing's undo log, as the CAD program's UNDO and U see it. Work is recorded in steps: one
// input of the command line, one command (also one that LISP's command runs), or every change
// between UNDO BEgin and UNDO End, which make one group. Changes made outside any step join one
// step that lasts until the next step begins. The entity operations (entmod, entmake, entdel,
// regapp) and the host's commands record what they change; reading a file records nothing.
class UndoLog {
public:
    explicit UndoLog(Drawing& d);
    ~UndoLog();
    UndoLog(const UndoLog&) = delete;
    UndoLog& operator=(const UndoLog&) = delete;

    // A step of the given name begins. Steps nest: a command that a LISP input runs is a step of
    // its own, and the input's changes after it join a step of the input's name again. keepEmpty:
    // the step ended is kept even when it changed nothing (a command that ran; an input of LISP
    // that changes nothing is no step).
    void beginStep(const std::string& name);
    void endStep(bool keepEmpty = false);
    // UNDO BEgin: every change until endGroup is one step, "GROUP". A group begun while one is
    // open ends that one first, as the CAD program does.
    void beginGroup();
    bool endGroup();  // false when no group was open
    bool groupOpen() const;
    // UNDO Mark: a place that backToMark goes back to.
    void mark();

    struct Undone {
        std::vector<std::string> names;  // the steps taken back, the latest first
        bool everything = false;         // the log ran out: nothing is left to take back
        bool markMet = false;            // backToMark stopped at a mark
    };
    // Takes back the last n steps (an open group is ended first); marks passed are dropped.
    Undone back(size_t n);
    // Takes back every step since the last mark, which goes too; everything when there is none.
    Undone backToMark();
    bool hasMark() const;
    // The steps that can be taken back (marks not counted).
    size_t steps() const;
    // UNDO Control: All keeps every step, One the last one, None none (the log is emptied).
    enum class Control { All, One, None };
    void setControl(Control c);
    Control control() const;

    // Recording, before the change is made: an entity whose definition (data) and/or extended
    // data (xdata) are about to change, or that is about to be erased or restored (neither).
    void noteEntity(const Entity& e, bool data, bool xdata);
    void noteMade(const Entity& e);               // after it joined the drawing
    void noteLayer(const std::string& name);      // before a layer's flags or color change
    void noteLayerAdded(const std::string& name); // after it joined the table
    void noteAppAdded(const std::string& name);   // after it joined the table

private:
    struct Step;
    Step& open();  // the step changes go into, made when none is open
    void close();  // ends the open step, dropping it when it holds nothing and need not be kept
    void takeBack(Step& s);
    void trim();   // drops the oldest steps beyond what the control keeps
    UndoRecord* recordOf(Step& s, uint32_t entityId);
    void noteIn(Step& s, uint32_t entityId);

    Drawing& d_;
    std::vector<std::unique_ptr<Step>> steps_;  // closed steps and marks, oldest first
    std::unique_ptr<Step> open_;
    std::vector<std::string> names_;  // the steps begun and not ended, outermost first
    bool group_ = false;
    Control control_ = Control::All;
    // By entity id: the step that noted the entity last and its record there, so that a second
    // change of an entity in one step finds its record at once.
    struct Noted {
        uint32_t serial = 0;
        uint32_t record = 0;
    };
    std::vector<Noted> noted_;
    uint32_t serials_ = 0;
};
// The CAD program's limits on extended data, which acdbEntMod and acdbEntMake keep: one text
// item holds at most 255 bytes, one entity at most 16,383 bytes as Entity::xdataSize counts them.
constexpr size_t kMaxXDataString = 255;
constexpr size_t kMaxXDataSize = 16383;

// The application the property module keeps its properties under, one group-1000 text each.
// The program reads and writes them by this name (its spreadsheet export and import).
constexpr char kPropertyApp[] = "Kestavor";

// A drawing's entities in drawing order (entity id - 1 is the index). They are kept in blocks,
// so that an entity is not a heap object of its own and never moves once made. An element is
// used through a pointer: list[i]->type, *list[i], list[i].get().
class EntityList {
public:
    class Ptr {
    public:
        explicit Ptr(Entity* e = nullptr) : e_(e) {}
        Entity* get() const { return e_; }
        Entity& operator*() const { return *e_; }
        Entity* operator->() const { return e_; }
        explicit operator bool() const { return e_ != nullptr; }

    private:
        Entity* e_;
    };
    class iterator {
    public:
        iterator(const EntityList* list, size_t i) : list_(list), i_(i) {}
        Ptr operator*() const { return (*list_)[i_]; }
        iterator& operator++() { return ++i_, *this; }
        bool operator==(const iterator& o) const { return i_ == o.i_; }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }

    private:
        const EntityList* list_;
        size_t i_;
    };

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Ptr operator[](size_t i) const { return Ptr(&blocks_[i / kBlock][i % kBlock]); }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size_); }

    // The entities of a block, for a reader that makes them on other threads (Drawing::
    // adoptReadBlock): kBlock default entities.
    static constexpr size_t kBlock = 256;
    static std::unique_ptr<Entity[]> makeBlock() { return std::make_unique<Entity[]>(kBlock); }

private:
    friend class Drawing;
    Entity& add();  // a new default entity at the end
    // The first count entities of a block from makeBlock join at the end: the block itself
    // where the list ends at a block's end, else each moved into place.
    void adopt(std::unique_ptr<Entity[]> block, size_t count);

    std::vector<std::unique_ptr<Entity[]>> blocks_;
    size_t size_ = 0;
};

// What a drawing file held beyond its entities (header, tables, blocks, objects, order); the
// drawing-file layer derives its own image from it.
struct FileImage {
    virtual ~FileImage() = default;
};

class Drawing {
public:
    explicit Drawing(int32_t id);
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    int32_t id() const { return id_; }  // first word of its entity names

    // Entities in drawing order. Makes an entity with a fresh handle unless one is given; a
    // handle already in use gets a fresh one too. Entity ids count from 1 in drawing order.
    Entity& addEntity(std::string type, std::vector<Group> data, std::vector<XData> xdata = {},
                      uint64_t handle = 0);
    // An entity of a file being read: its handle is kept unless it is 0 or an earlier entity
    // has it (a damaged file); such an entity has handle 0, and no name by handle, until
    // giveHandles gives it a fresh one.
    Entity& addReadEntity(std::string type, std::vector<Group> data, std::vector<XData> xdata,
                          uint64_t handle);
    // The first count entities of a block from EntityList::makeBlock, filled on another thread
    // with what a file gave them (the type in upper case, the handle as read) and each with the
    // id of its place (its index in the list + 1): they join at the end, in order, as
    // addReadEntity joins entities one by one. handles holds their handles in order, so that
    // joining reads no entity's memory, which the other thread's cache still holds.
    void adoptReadBlock(std::unique_ptr<Entity[]> block, size_t count, const uint64_t* handles);
    // Gives an entity its id, its type in upper case, its groups and its handle: every entity
    // that joins a drawing is filled here, those the reader's threads make in blocks for
    // adoptReadBlock as those addEntity and addReadEntity add.
    static void fillEntity(Entity& e, uint32_t id, std::string&& type, std::vector<Group>&& data,
                           std::vector<XData>&& xdata, uint64_t handle) {
        e.id = id;
        e.handle = handle;
        e.type = std::move(type);
        for (char& c : e.type) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        e.data = std::move(data);
        e.xdata = std::move(xdata);
    }
    // Makes room in the handle index for this many entities in all, so that a reader that can
    // tell how many a file holds does not grow the index step by step.
    void reserveEntities(size_t count) { growHandles(count); }
    // A handle that a file gave an object other than an entity (a table record, a block, an
    // object): an entity read with the same handle loses it, and giveHandles gives it a fresh one.
    void yieldReadHandle(uint64_t handle);
    // Gives the entities that addReadEntity left without a handle one each, in drawing order,
    // from the seed on: above every handle the drawing knows by then.
    void giveHandles();
    Entity* entity(const ads_name name);        // null when not an entity of this drawing or erased
    Entity* entityByHandle(uint64_t handle);
    Entity* firstEntity();
    Entity* nextEntity(const Entity& e);       // the next entity not erased, or null
    Entity* lastEntity();                      // the last main entity: never VERTEX, ATTRIB, SEQEND
    void nameOf(const Entity& e, ads_name out) const;
    bool erase(Entity& e);
    size_t entityCount() const;                // not erased
    EntityList& entities() { return entities_; }

    // Names of objects that are not entities (owners, dictionaries), so that handle references
    // can be shown as entity names. Gives the same name for the same handle every time.
    void nameOfHandle(uint64_t handle, ads_name out);
    std::optional<uint64_t> handleOfName(const ads_name name) const;

    // A new drawing has layer 0 and the application ACAD, as the CAD program's drawings do.
    // Layer table: names compare without regard to case. Flag bit 4 (value 4) is "locked".
    // Case is folded for ASCII letters only; in a double-byte code page (932, 936, 949, 950,
    // 1361) a lead byte and its trail byte are one character and are never folded.
    // Gives the layer's place in layers().
    size_t addLayer(const std::string& name, int16_t flags = 0, int16_t color = 7);
    // The layer's flags (bit 1 frozen, bit 4 locked) and color (62: its color number, negative
    // while the layer is off), marked edited so that a save writes both. The caller records the
    // change in the undo log first.
    void setLayerState(const std::string& name, int16_t flags, int16_t color);
    // A name folded as the drawing's tables compare names (the command line's commands too).
    std::string foldName(const std::string& name) const;
    bool hasLayer(const std::string& name) const;
    void setLayerLocked(const std::string& name, bool locked);
    bool isLayerLocked(const std::string& name) const;
    // The layer table in the order the layers were added, each under the name first given.
    struct Layer {
        std::string name;
        int16_t flags = 0;
        int16_t color = 7;        // group 62: negative while the layer is off
        bool foldedDbcs = false;  // the name was folded for a double-byte code page when added
        bool edited = false;      // a command changed its flags or color
    };
    // The layer of that name, null when the table has none.
    const Layer* layer(const std::string& name) const;
    const std::vector<Layer>& layers() const { return layers_; }
    // The layer's flags, null when the table has no such layer. Layers found are kept for up to
    // eight names, by a hash of their bytes, with the double-byte flag they were folded under;
    // a name not found is not kept. A layer leaves the table only when
    // the step that added it is undone, which drops the answers kept for it.
    const int16_t* layerFlags(const std::string& name) const;

    // APPID table: application names compare without regard to case.
    bool registerApp(const std::string& name);  // true when newly registered
    bool isAppRegistered(const std::string& name) const;
    const std::vector<std::string>& registeredApps() const { return apps_; }

    // Changes made since the drawing was made or read: entities made, modified, erased or
    // restored, applications registered. The program compares it with its count at the last
    // save to know whether quitting would lose work.
    uint64_t changes() const { return changes_; }
    void noteChange() { ++changes_; }

    UndoLog& undo() { return *undo_; }

    uint64_t nextHandle();                       // a fresh handle; keeps handseed above every one
    uint64_t handseed() const { return handseed_; }
    void noteHandle(uint64_t h);                 // a handle read from a file
    // One above every handle noted or given out: 0 when there was none (handseed starts higher).
    uint64_t handlesAbove() const { return handlesAbove_; }

    // isDbcsCodePage(codePage), kept for the last code page asked: every entity operation asks.
    bool isDbcs() const { return dbcsKnown_ && codePage == dbcsCodePage_ ? dbcs_ : findDbcs(); }

    std::string codePage = "ANSI_949";           // $DWGCODEPAGE
    std::string path;                            // the file it was read from, empty for a new one
    std::unique_ptr<FileImage> file;

private:
    friend class UndoLog;
    // What the undo log takes back: the last layer or application added goes again.
    void dropLastLayer();
    void dropLastApp();

    int32_t id_;
    std::unique_ptr<UndoLog> undo_;
    bool findDbcs() const;
    Entity* findHandle(uint64_t handle) const;
    void indexHandle(uint32_t id);
    Entity& joinEntity(std::string&& type, std::vector<Group>&& data, std::vector<XData>&& xdata, uint64_t handle);

    EntityList entities_;
    // Entity ids by handle: open addressing, a power-of-two size, at most half full. A slot
    // holds an entity id (0: free) and the low half of its handle, so that a probe reads the
    // entity only when that half matches.
    struct HandleSlot {
        uint32_t id = 0;
        uint32_t low = 0;
    };
    std::vector<HandleSlot> byHandle_;
    void growHandles(size_t entities);            // room for that many entities in byHandle_
    std::vector<uint32_t> unhandled_;            // ids of entities read without a handle
    std::map<uint64_t, uint32_t> objectIds_;     // handle -> name word of a non-entity object
    std::map<uint32_t, uint64_t> objectHandles_;
    uint32_t nextObjectId_ = 0x40000000;
    Layer* findLayer(const std::string& name);
    std::vector<Layer> layers_;
    std::vector<std::string> apps_;
public:
    // The places of a table's names by their folded form: open addressing, a power-of-two size,
    // at most half full; a slot holds the place + 1 (0: free) and the folded name's hash. Made
    // for the folding of the drawing's code page, and made again when that changes.
    struct NameIndex {
        struct Slot {
            uint32_t place = 0;
            uint32_t hash = 0;
        };
        std::vector<Slot> slots;
        size_t count = 0;  // the names it holds
        bool dbcs = false;
    };
    // The registered spelling of an application name, null when it is not registered.
    const std::string* registeredApp(const char* name, size_t n) const;
    // The layer's place in layers(), SIZE_MAX when the table has none of the name.
    size_t layerPlace(const std::string& name) const;

private:
    void indexLayer(size_t place);
    size_t appPlace(const char* name, size_t n) const;
    mutable NameIndex layerNames_;
    mutable NameIndex appNames_;
    uint64_t handseed_ = 0x20;
    uint64_t handlesAbove_ = 0;
    uint64_t changes_ = 0;
    // Answers kept for the entity operations, each with what it was found for.
    mutable std::string dbcsCodePage_;
    mutable bool dbcs_ = false;
    mutable bool dbcsKnown_ = false;
    struct LayerHint {
        std::string name;                         // exact bytes asked
        bool dbcs = false;
        size_t index = SIZE_MAX;                  // its place in layers_; SIZE_MAX: none kept
    };
    mutable LayerHint layerHints_[8];             // by a hash of the name's bytes
    // The application last found (a module names its own on every call), valid while the
    // table holds as many names and folds them as it did.
    struct AppHint {
        std::string name;                         // exact bytes asked
        bool dbcs = false;
        size_t count = 0;                         // apps_.size() when kept
        size_t place = SIZE_MAX;                  // SIZE_MAX: none kept
    };
    mutable AppHint appHint_;
    uint64_t lastObjectHandle_ = 0;               // nameOfHandle's last non-entity object
    uint32_t lastObjectId_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The rules of each entity and selection operation of ads.h, and which of them come from the
// CAD program and which are this host's own, stand above its definition (host/db/).

// ---------------------------------------------------------------------------------------------
// The allocator's ledger: every live record, who owns it, and what went wrong.

enum class Owner {
    Host,    // the host's own, not handed out
    Lent,    // lent to a module for one call (the argument chain); a module must not release it
    Module,  // handed to a module (acutNewRb, acutBuildList, acdbEntGet...): it must release it
};

class Ledger {
public:
    // How much the ledger keeps. Both details check every release alike (each record's state and
    // owner sit beside it) and keep the counts below; the full ledger also keeps the live
    // records in the order they were made, so that what a module left alive after a call is
    // named record by record, where the light one only counts how many more the module holds.
    // Full is the default, which tests keep; the program asks for the light one, except in the
    // sanitizer builds.
    enum class Detail { Full, Light };
    Detail detail() const;
    // False, with nothing changed, while any record is live. A reset keeps the detail.
    bool setDetail(Detail d);

    size_t live() const;
    size_t live(Owner owner) const;
    bool isLive(const resbuf* rb) const;
    std::optional<Owner> ownerOf(const resbuf* rb) const;
    size_t allocated() const;                 // records allocated since the last reset
    // Releasing a record twice, releasing a lent record, releasing an unknown pointer, a chain
    // that links back into itself. acutRelRb checks the whole chain first: when any record of it
    // may not be released it records one error, frees nothing and answers RTERROR. A released
    // record's memory is held back for a while, so that a second release is recognised as one.
    const std::vector<std::string>& errors() const;
    void clearErrors();
};
Ledger& ledger();

// ---------------------------------------------------------------------------------------------
// Faults on demand, to reach a module's failure paths. Each holds until cleared.

class Faults {
public:
    // The nth record allocation from now fails (1 = next); only that one, later ones succeed.
    // acutBuildList, acdbEntGet and acdbEntGetX then release what they built and give null.
    void failAllocation(int nth);
    void refuseDefun(const std::string& name);
    void refuseRegFunc(int funcNumber);
    // acdbEntMod refuses (RTERROR) the next count modifications it would otherwise accept (-1:
    // all). acdbEntMake is not affected.
    void refuseEntMod(int count = -1);
    void refuseSSGet(bool on = true);        // acedSSGet answers RTERROR and makes no set
    void clear();
};
Faults& faults();

// ---------------------------------------------------------------------------------------------
// The host session: drawings, modules, LISP calls, commands, the command line.

// A loaded module as tests see it: its file and what it asked of the dynamic linker.
struct ModuleInfo {
    std::string path;              // the file it was loaded from (the name given when attached)
    void* appId = nullptr;         // the packet of its messages 1 and 2, fixed for its life
    int unlockCalls = 0;           // unlockApplication calls made while it was being messaged
    void* unlockPacket = nullptr;  // the packet of the last of them
    bool unlocked = false;         // unlockApplication was given its own appId
    int mdiCalls = 0;              // the same for registerAppMDIAware
    void* mdiPacket = nullptr;
    bool mdiAware = false;
};

struct CallResult {
    bool defined = false;                // the name was defined in the current drawing
    std::optional<lisp::Value> value;    // empty when the function handed back no value
};

class Host {
public:
    // Back to a fresh state: no drawings, no modules, an empty ledger, no faults, the registry
    // with its three keys, captured output and no input.
    void reset();

    Drawing& newDrawing();                      // an empty drawing, made current
    Drawing& adoptDrawing(std::unique_ptr<Drawing> d);  // one read from a file, made current
    Drawing& current();                         // a new empty drawing when none is open
    bool hasDrawing() const;
    int32_t nextDrawingId();

    // Loads a module from its file: loads the library, finds its three exports, makes the
    // API-version handshake, then sends message 1 and message 3 for every open drawing.
    bool loadModule(const std::string& path, std::string* error);
    // Messages 4 for every open drawing, then 2, then unloads the library.
    // Module loading, as this host does it:
    // - the library is opened with every symbol bound at once and kept to itself;
    // - acrxEntryPoint, acrxGetApiVersion and _SetacrxPtp must all be there, else the library
    //   is closed again and error says which is missing;
    // - acrxGetApiVersion is called with ACRX_API_VERSION; an answer with another major half
    //   refuses the module; then _SetacrxPtp is called;
    // - message 1 carries the module's appId; a reply other than kRetOK refuses the module;
    // - messages 3 and 4 go once per open drawing, each current while it is sent;
    // - loading a file that is already loaded is refused.
    // On unloading, a module that unlocked itself has its library closed; a locked one has its
    // library kept open for the life of the process, as the CAD program keeps a locked
    // application in memory. Either way the host drops the module's LISP definitions, registered
    // functions and commands, so that nothing calls into a module that is gone.
    void unloadModules();
    // A module linked into the process (tests of module code): the same handshake and messages
    // as loadModule, under a name of the caller's choice; there is no library to close.
    bool attachModule(const std::string& name, AcrxEntryPointFunc entry,
                      AcrxGetApiVersionFunc version, SetAcrxPtpFunc ptp, std::string* error);
    // The loaded modules, in load order.
    std::vector<ModuleInfo> loadedModules() const;
    // Sends one message to every loaded module, returning the last reply.
    int32_t sendMessage(int32_t msg, void* pkt = nullptr);

    // LISP functions of the current drawing, defined with acedDefun by a module while it handles
    // a message (from anywhere else acedDefun is refused: no module would answer the call).
    // Names compare without regard to case; defining a name again redefines it.
    bool isDefined(const std::string& name) const;
    std::optional<int> functionCode(const std::string& name) const;
    std::vector<std::pair<std::string, int>> definitions() const;
    // Calls a module function as AutoLISP does: message 5 with the arguments lent as a chain (a
    // function the module registered with acedRegFunc is called directly instead). Afterwards
    // the host releases the chain, and each record the module took during the call and still
    // holds is noted in the ledger's errors. No result operation at all gives nil.
    CallResult callFunction(const std::string& name, const std::vector<lisp::Value>& args);

    // Commands in the command stack.
    bool hasCommand(const std::string& globalName) const;
    std::optional<std::string> commandGroup(const std::string& globalName) const;
    // Runs a command typed at the command line: a module's command of the stack, else one of the
    // host's own (UNDO, U, LAYER, ERASE, MOVE, LINE... below); its prompts take readInput's
    // answers. Each is one step of the undo log (UNDO and U none). A name may be written _NAME,
    // .NAME or -NAME, as scripts of the CAD program write them. False when no such command.
    bool runCommand(const std::string& name);
    // One of the host's own commands, and running one typed with what its line held after the
    // name, which answers its first prompts (a blank between answers, as in the CAD program's
    // scripts, except in a text's contents).
    bool isHostCommand(const std::string& name) const;
    bool runHostCommand(const std::string& name, const std::string& rest);
    // A command of the program that runs the host (QSAVE, SAVEAS, PROPOUT...), which LISP's
    // command runs as it runs a module's: command's answers become readInput's, and running out
    // of them cancels it. An empty run removes the name.
    void setProgramCommand(const std::string& name, std::function<void()> run);

    // LISP's command, vl-cmdf and command-s: args are the answers in order, each command's name
    // first, then the answers to its prompts (texts as typed, numbers, points, entity names,
    // selection sets; "\\", LISP's pause, takes the answer from readInput). A command whose
    // answers run out waits for the next call's (Pending), unless waiting is not allowed
    // (command-s), which cancels it; a call without answers cancels a waiting command. echo:
    // prompts and answers show, as CMDECHO 1 shows them.
    enum class CommandOutcome {
        Done,       // every command given ran to its end
        Pending,    // the last one waits for more answers
        Cancelled,  // one was cancelled (answers run out where it cannot wait, or refused)
        Unknown,    // a name is no command: "Unknown command" was printed
    };
    CommandOutcome commandFromLisp(const std::vector<lisp::Value>& args, bool echo, bool mayWait);
    bool commandPending() const;
    // The input of the command line that left a command waiting is over: it ends as at Escape
    // (LINE and PLINE keep the segments given, COPY the copies made; others make nothing).
    void endPendingCommand();

    // How the host's commands read and set the system variables they use (CLAYER, CECOLOR,
    // TEXTSIZE, CMDECHO...): LISP's getvar and setvar, which the AutoLISP part installs. Without
    // them the commands take each variable's default and setting one does nothing.
    struct VariableAccess {
        std::function<std::optional<lisp::Value>(const std::string& name)> get;
        std::function<bool(const std::string& name, const lisp::Value& value)> set;
    };
    void setVariableAccess(VariableAccess access);

    // The command line. Output goes to the sink as it is printed (bytes in the drawing's code
    // page); without a sink it is captured, and takeOutput() hands it over.
    void setOutput(std::function<void(const std::string&)> sink);
    // A sink that is given the text where it stands, without a string made for it: the
    // program's terminal, which every printed line goes through. Replaces the sink above.
    using OutputWriter = void (*)(void* context, const char* text, size_t size);
    void setOutput(OutputWriter writer, void* context);
    std::string takeOutput();
    void print(const std::string& text);
    void print(const char* text, size_t size);
    // Input for prompts (acedEntSel, the property dialog): the source is asked for the next line
    // after the prompt was printed; an empty optional means end of input.
    void setInput(std::function<std::optional<std::string>(const std::string& prompt)> source);
    void queueInput(std::vector<std::string> lines);  // for tests: answers in order, then end
    std::optional<std::string> readInput(const std::string& prompt);
    // Whether readInput prints its prompt (it does unless told otherwise). Where no one watches
    // the session as it runs (input from a pipe, the program's quiet output) prompts are not
    // shown, and the property dialog does not draw itself unasked.
    void setPromptsShown(bool shown);
    bool promptsShown() const;
    // The answer to the last prompt was refused (the property dialog's mistyped instruction):
    // the handler, the program's command line, counts it as a failed input.
    void setAnswerRefused(std::function<void()> handler);
    void answerRefused();

    // The module's notices: what a module prints while it initialises (its sign-on) and what a
    // LISP function of a module prints before it takes its arguments (its call notice). Hidden,
    // they are not printed; a call that takes no arguments after all prints what it held back.
    void setNoticesHidden(bool hidden);
    // The LISP calls of modules that printed something after taking their arguments (their
    // error messages), counted from the start, and the first of them: the function's name and
    // the first line it printed.
    struct CallMessages {
        uint64_t calls = 0;
        std::string firstFunction;
        std::string firstLine;
    };
    const CallMessages& callMessages() const;

    HWND mainWindow() const;
};
Host& host();

// Holds the command line's output while it lives, in place of the sink that setOutput set, and
// puts that sink back when it ends. A command of the program that calls module functions many
// times shows what they printed only where it matters (the call that failed).
class HeldOutput {
public:
    HeldOutput();
    ~HeldOutput();
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;
    std::string take();  // what was printed since it began or since the last take

private:
    std::function<void(const std::string&)> sink_;
    Host::OutputWriter writer_ = nullptr;
    void* context_ = nullptr;
    std::string before_;  // output captured before it began, for takeOutput afterwards
};

// Registry access for tests: put an object under a key (null removes the key).
void registryPut(const std::string& key, AcRxObject* obj);
AcRxObject* registryGet(const std::string& key);

}  // namespace khost

#endif
