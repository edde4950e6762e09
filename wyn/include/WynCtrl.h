// WynCtrl: parameter lists. A WynObjList owns an ordered array of WynObjData items; a
// WynParamList holds WynParamData items, each a pair of texts (name, value) of which the list
// keeps its own heap copies. The interface holds no standard-library types and throws nothing,
// so that a caller built by another compiler can use it across the library boundary.
#ifndef WYN_WYNCTRL_H
#define WYN_WYNCTRL_H

#if defined(_WIN32)
#if defined(WYNCTRL_BUILDING)
#define WYNCTRL_API __declspec(dllexport)
#else
#define WYNCTRL_API __declspec(dllimport)
#endif
#else
#define WYNCTRL_API __attribute__((visibility("default")))
#endif

// Size of the buffer that WynParamList::getParamStr fills: 255 characters and a terminator.
#define WYN_PARAM_TEXT_SIZE 256

// An item of a WynObjList; the list deletes it through this base.
class WYNCTRL_API WynObjData {
public:
    WynObjData();
    virtual ~WynObjData();

private:
    WynObjData(const WynObjData&);
    WynObjData& operator=(const WynObjData&);
};

// One parameter: a name and a value, each a heap copy owned by the item. Never null: a text
// that was not set reads as "".
class WYNCTRL_API WynParamData : public WynObjData {
public:
    WynParamData();
    ~WynParamData() override;

    const char* getName() const;
    const char* getValue() const;
    // Replace a text with a copy of the one given (null counts as ""). False when there is no
    // memory for the copy; the old text then stays.
    bool setName(const char* name);
    bool setValue(const char* value);

private:
    char* name_;
    char* value_;
};

// An ordered list that owns its items. Indexes are 0-based.
class WYNCTRL_API WynObjList {
public:
    WynObjList();
    virtual ~WynObjList();  // deletes every item

    int getCount() const;
    // The item at index, or null when index is not below the count.
    WynObjData* getData(int index) const;
    // Takes the item over, on success and failure alike (it is deleted when it cannot be
    // stored). index == count appends. False for a null item, a bad index or no memory.
    bool insertData(int index, WynObjData* item);
    bool addData(WynObjData* item);
    // Deletes the item at index. False for a bad index.
    bool deleteData(int index);
    // Moves the item at from so that it ends up at index to. False for a bad index.
    bool moveData(int from, int to);
    // Deletes every item; the list is empty afterwards.
    void removeData();
    // Exchanges the items of two lists; allocates nothing.
    void swapData(WynObjList& other);

private:
    WynObjList(const WynObjList&);
    WynObjList& operator=(const WynObjList&);
    bool reserve(int count);

    WynObjData** items_;
    int count_;
    int capacity_;
};

// A list of parameters (WynParamData items).
class WYNCTRL_API WynParamList : public WynObjList {
public:
    WynParamList();
    ~WynParamList() override;

    // Appends a parameter holding copies of both texts (null counts as ""). The list stays as
    // it was when there is no memory.
    void addParam(const char* name, const char* value);
    // Inserts a parameter at index (count appends). False for a bad index or no memory.
    bool insertParam(int index, const char* name, const char* value);
    // The parameter at index, or null when index is not below the count (or the item there is
    // not a parameter).
    WynParamData* getAt(int index) const;
    // Writes name "=" value into text, which holds WYN_PARAM_TEXT_SIZE bytes: at most 255
    // characters and a terminator, whatever the lengths. Returns the number of characters
    // written, or -1 with text set to "" when there is no parameter at index.
    int getParamStr(int index, char* text) const;
    // Length of the full text name "=" value of the parameter at index, uncut; -1 when none.
    int getParamLength(int index) const;
};

// Number of WynObjList objects alive in the process, for checking that every list made is
// destroyed again.
WYNCTRL_API int wynLiveLists();

#endif
